#include "io/read_intervals.hpp"

#include <algorithm>
#include <cstdlib>

namespace velkar_io {

namespace {

// The aligned blocks of the CIGAR: M, = and X cover; D and N leave a gap; I,
// S, H and P take no reference bases, so the blocks around an insertion
// touch and join.
void aligned_blocks(const bam1_t* record, std::vector<Piece>& out) {
  const std::uint32_t* cigar = bam_get_cigar(record);
  std::int64_t at = record->core.pos;
  for (std::uint32_t k = 0; k < record->core.n_cigar; ++k) {
    const int op = bam_cigar_op(cigar[k]);
    const std::int64_t length = bam_cigar_oplen(cigar[k]);
    if (!(bam_cigar_type(op) & 2)) continue;  // takes no reference bases
    if ((op == BAM_CMATCH || op == BAM_CEQUAL || op == BAM_CDIFF) && length > 0) {
      if (!out.empty() && out.back().end == at) {
        out.back().end = at + length;
      } else {
        out.push_back({at, at + length});
      }
    }
    at += length;
  }
}

// The pieces with their first base moved to `to`: cut, dropping what lies
// before it, or stretched back to it.
void move_start(std::vector<Piece>& pieces, std::int64_t to) {
  if (to <= pieces.front().start) {
    pieces.front().start = to;
    return;
  }
  const auto first = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.end > to; });
  pieces.erase(pieces.begin(), first);
  if (!pieces.empty()) pieces.front().start = std::max(pieces.front().start, to);
}

// The pieces ending at `to`: cut, dropping what lies after it, or stretched.
void move_end(std::vector<Piece>& pieces, std::int64_t to) {
  if (to >= pieces.back().end) {
    pieces.back().end = to;
    return;
  }
  const auto last = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) { return p.start >= to; });
  pieces.erase(last, pieces.end());
  if (!pieces.empty()) pieces.back().end = std::min(pieces.back().end, to);
}

// The pieces inside [0, length); empty ones dropped.
void clip(std::vector<Piece>& pieces, std::int64_t length) {
  for (Piece& p : pieces) {
    p.start = std::clamp<std::int64_t>(p.start, 0, length);
    p.end = std::clamp<std::int64_t>(p.end, 0, length);
  }
  std::erase_if(pieces, [](const Piece& p) { return p.start >= p.end; });
}

}  // namespace

// Mates further apart than this are not extended to each other unless a
// bound says otherwise: four fragment lengths, or 1000 bases without one, as
// bamCoverage treats them.
ReadIntervals::ReadIntervals(const AlignmentOptions& options)
    : options_(options),
      mate_limit_(options.max_fragment_length > 0 ? options.max_fragment_length
                  : options.fragment_length > 0   ? 4 * options.fragment_length
                                                  : 1000) {}

bool ReadIntervals::facing_mate(const bam1_t* record, std::int64_t limit) const {
  const bam1_core_t& c = record->core;
  const std::uint32_t flag = c.flag;
  if (!(flag & BAM_FPAIRED) || !(flag & BAM_FPROPER_PAIR) || (flag & BAM_FMUNMAP)) return false;
  if (c.tid != c.mtid || c.isize == 0) return false;
  if (limit > 0 && std::llabs(c.isize) > limit) return false;
  const bool reverse = flag & BAM_FREVERSE;
  if (reverse == static_cast<bool>(flag & BAM_FMREVERSE)) return false;
  return reverse ? c.pos >= c.mpos : c.mpos >= c.pos;
}

bool ReadIntervals::cover(const bam1_t* record, std::int64_t length, ReadCover& cover) const {
  const bam1_core_t& c = record->core;
  const std::uint32_t flag = c.flag;
  if (c.tid < 0 || (flag & BAM_FUNMAP)) return false;
  if ((flag & options_.exclude_flags) || (flag & options_.include_flags) != options_.include_flags) return false;
  if (c.qual < options_.min_mapq) return false;
  const std::int64_t tlen = std::llabs(c.isize);
  if (flag & BAM_FPAIRED) {
    if (options_.min_fragment_length > 0 && tlen < options_.min_fragment_length) return false;
    if (options_.max_fragment_length > 0 && tlen > options_.max_fragment_length) return false;
  }
  const bool facing = facing_mate(record, 0);
  if (options_.fragments && !(facing && c.isize > 0)) return false;

  const std::uint32_t* cigar = bam_get_cigar(record);
  const std::int64_t start = c.pos, end = c.pos + bam_cigar2rlen(static_cast<int>(c.n_cigar), cigar);
  const bool reverse = flag & BAM_FREVERSE;
  cover.pieces.clear();
  // Pairs go by the strand of their first mate.
  cover.reverse = (flag & BAM_FPAIRED) && (flag & BAM_FREAD2) ? (flag & BAM_FMREVERSE) != 0 : reverse;
  cover.read_length = bam_cigar2qlen(static_cast<int>(c.n_cigar), cigar);
  cover.fragment_length = facing ? tlen : -1;

  // A fragment from a pair has a 5' end at both ends; a read, only at one.
  bool from_pair = false, extended = true;
  if (options_.fragments) {
    cover.pieces.push_back({start, start + tlen});
    from_pair = true;
  } else if (options_.extend && facing_mate(record, mate_limit_)) {
    cover.pieces.push_back(reverse ? Piece{c.mpos, end} : Piece{start, start + tlen});
    from_pair = true;
  } else if (options_.extend && options_.fragment_length > 0) {
    // Reads already longer than the fragment length keep their length.
    const std::int64_t l = options_.fragment_length;
    cover.pieces.push_back(reverse ? Piece{std::min(start, end - l), end} : Piece{start, std::max(end, start + l)});
  } else {
    extended = false;
    if (options_.span) {
      if (end > start) cover.pieces.push_back({start, end});
    } else {
      aligned_blocks(record, cover.pieces);
    }
  }
  if (options_.center && extended) {
    // The read's length centred on the fragment; the halving truncates
    // towards zero, as bamCoverage's int() does.
    const std::int64_t begin = (cover.pieces.front().start + cover.pieces.back().end - cover.read_length) / 2;
    cover.pieces.assign(1, Piece{begin, begin + cover.read_length});
  }
  if ((options_.shift_plus != 0 || options_.shift_minus != 0) && !cover.pieces.empty()) {
    if (from_pair || !reverse) move_start(cover.pieces, cover.pieces.front().start + options_.shift_plus);
    if (!cover.pieces.empty() && (from_pair || reverse)) {
      move_end(cover.pieces, cover.pieces.back().end + options_.shift_minus);
    }
  }
  clip(cover.pieces, length);
  return true;
}

}  // namespace velkar_io
