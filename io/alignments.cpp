#include "io/alignments.hpp"

#include <arrow/builder.h>
#include <htslib/hts.h>
#include <htslib/kstring.h>
#include <htslib/sam.h>
#include <htslib/thread_pool.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "columnar/values/buffers.hpp"
#include "core/coverage.hpp"
#include "core/text.hpp"
#include "io/read_intervals.hpp"

namespace velkar_io {

using velkar::concat;

namespace {

// htslib's handles, released in order whatever way the read ends: the pool
// only once the file that uses it is closed.
struct Handles {
  hts_tpool* pool = nullptr;
  samFile* file = nullptr;
  sam_hdr_t* header = nullptr;
  hts_idx_t* index = nullptr;
  bam1_t* record = nullptr;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (record) bam_destroy1(record);
    if (index) hts_idx_destroy(index);
    if (header) sam_hdr_destroy(header);
    if (file) hts_close(file);
    if (pool) hts_tpool_destroy(pool);
  }
};

struct IteratorCloser {
  void operator()(hts_itr_t* iterator) const { hts_itr_destroy(iterator); }
};

// How many of each length: small lengths in a table, the rare long ones in
// a map, so that a read costs one increment.
class LengthCounts {
 public:
  void add(std::int64_t length) {
    if (length >= 0 && static_cast<std::uint64_t>(length) < small_.size()) {
      ++small_[static_cast<std::size_t>(length)];
    } else {
      ++large_[length];
    }
    ++total_;
  }

  // The median (the mean of the two middle lengths for an even count).
  double median() const {
    if (total_ == 0) return 0;
    return (static_cast<double>(at_rank((total_ - 1) / 2)) + static_cast<double>(at_rank(total_ / 2))) / 2;
  }

 private:
  std::int64_t at_rank(std::uint64_t rank) const {
    for (std::size_t length = 0; length < small_.size(); ++length) {
      if (rank < small_[length]) return static_cast<std::int64_t>(length);
      rank -= small_[length];
    }
    for (const auto& [length, count] : large_) {
      if (rank < count) return length;
      rank -= count;
    }
    return 0;
  }

  std::vector<std::uint64_t> small_ = std::vector<std::uint64_t>(std::size_t{1} << 16, 0);
  std::map<std::int64_t, std::uint64_t> large_;
  std::uint64_t total_ = 0;
};

// One chromosome's interval bounds, per strand (only the first without
// strands), waiting for the sweep.
struct Bounds {
  std::array<std::vector<std::int64_t>, 2> starts, ends;
  bool empty() const { return starts[0].empty() && starts[1].empty(); }
};

// Sorted, disjoint stretches per chromosome id.
using Stretches = std::vector<std::vector<Piece>>;

void merge(std::vector<Piece>& pieces) {
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
  std::size_t kept = 0;
  for (const Piece& p : pieces) {
    if (p.start >= p.end) continue;
    if (kept > 0 && p.start <= pieces[kept - 1].end) {
      pieces[kept - 1].end = std::max(pieces[kept - 1].end, p.end);
    } else {
      pieces[kept++] = p;
    }
  }
  pieces.resize(kept);
}

// Whether any piece overlaps one of `stretches` (sorted, disjoint).
bool overlaps(const std::vector<Piece>& pieces, const std::vector<Piece>& stretches) {
  for (const Piece& p : pieces) {
    const auto at = std::upper_bound(stretches.begin(), stretches.end(), p.start,
                                     [](std::int64_t position, const Piece& s) { return position < s.end; });
    if (at != stretches.end() && at->start < p.end) return true;
  }
  return false;
}

class Reader {
 public:
  Reader(const std::string& path, const AlignmentOptions& options)
      : path_(path), options_(options), intervals_(options) {}

  Result<AlignmentCoverage> run() {
    VKIO_CHECK(open());
    VKIO_CHECK(read_header());
    VKIO_TRY(const Stretches blacklist, stretches(options_.blacklist, false));
    blacklist_ = std::move(blacklist);
    if (options_.regions) {
      VKIO_TRY(Stretches regions, stretches(*options_.regions, true));
      VKIO_CHECK(read_regions(regions));
    } else {
      VKIO_CHECK(read_whole());
    }
    return assemble();
  }

 private:
  std::int64_t length_of(int tid) const { return static_cast<std::int64_t>(sam_hdr_tid2len(h_.header, tid)); }
  std::string name_of(int tid) const { return sam_hdr_tid2name(h_.header, tid); }
  Error damaged(std::string what) const { return Error(Damaged{path_, std::move(what), format_}); }

  Status open() {
    errno = 0;
    h_.file = sam_open(path_.c_str(), "r");
    if (!h_.file) {
      if (errno != 0) return std::unexpected(Error(SystemFailure{path_, errno}));
      return std::unexpected(Error(NotThisFormat{path_, "BAM, CRAM or SAM"}));
    }
    const htsExactFormat kind = hts_get_format(h_.file)->format;
    if (kind == bam) {
      format_ = "BAM file";
    } else if (kind == cram) {
      format_ = "CRAM file";
    } else if (kind == sam) {
      format_ = "SAM file";
    } else {
      return std::unexpected(Error(NotThisFormat{path_, "BAM, CRAM or SAM"}));
    }
    if (kind == cram) {
      // Coverage needs the flags, positions, CIGAR and mate fields only;
      // without the bases a CRAM file decodes without its reference.
      hts_set_opt(h_.file, CRAM_OPT_REQUIRED_FIELDS,
                  SAM_FLAG | SAM_RNAME | SAM_POS | SAM_MAPQ | SAM_CIGAR | SAM_RNEXT | SAM_PNEXT | SAM_TLEN);
      hts_set_opt(h_.file, CRAM_OPT_DECODE_MD, 0);
      if (!options_.reference.empty()) {
        if (access(options_.reference.c_str(), R_OK) != 0) {
          return std::unexpected(Error(
              Refused{path_, concat("cannot read the reference ", options_.reference, ": ", std::strerror(errno))}));
        }
        if (hts_set_fai_filename(h_.file, options_.reference.c_str()) != 0) {
          return std::unexpected(
              Error(Refused{path_, concat("cannot use ", options_.reference, " as the reference FASTA")}));
        }
      }
    }
    // A BGZF or CRAM file cut at a block boundary reads cleanly up to the
    // cut; only its missing end-of-file marker tells.
    if (hts_check_EOF(h_.file) == 0) return std::unexpected(damaged("truncated: the end-of-file marker is missing"));
    if (options_.threads > 1) {
      h_.pool = hts_tpool_init(options_.threads);
      if (!h_.pool) return std::unexpected(Error(SystemFailure{path_, errno ? errno : ENOMEM}));
      htsThreadPool pool{h_.pool, 0};
      hts_set_opt(h_.file, HTS_OPT_THREAD_POOL, &pool);
    }
    return {};
  }

  Status read_header() {
    h_.header = sam_hdr_read(h_.file);
    if (!h_.header) return std::unexpected(damaged("unreadable header"));
    h_.record = bam_init1();
    if (!h_.record) return std::unexpected(Error(SystemFailure{path_, ENOMEM}));
    const int n = sam_hdr_nref(h_.header);
    covered_.resize(static_cast<std::size_t>(n));
    kstring_t order = KS_INITIALIZE;
    sorted_ = sam_hdr_find_tag_hd(h_.header, "SO", &order) == 0 && std::strcmp(ks_str(&order), "coordinate") == 0;
    ks_free(&order);
    return {};
  }

  // The intervals per chromosome id, merged. Regions must name chromosomes
  // of the header and lie inside them; blacklist entries on chromosomes the
  // file does not have are of no concern.
  Result<Stretches> stretches(const std::vector<GenomeInterval>& intervals, bool regions) {
    Stretches out(covered_.size());
    for (const GenomeInterval& interval : intervals) {
      const int tid = sam_hdr_name2tid(h_.header, interval.chromosome.c_str());
      if (tid < 0) {
        if (!regions) continue;
        return std::unexpected(Error(Refused{path_, concat("its header lists no chromosome ", interval.chromosome)}));
      }
      // A region ending at -1 runs to the chromosome's end.
      const std::int64_t end = regions && interval.end == -1 ? length_of(tid) : interval.end;
      if (interval.start < 0 || end < interval.start || (regions && end > length_of(tid))) {
        return std::unexpected(Error(
            Refused{path_, concat("the region ", interval.chromosome, ":", interval.start, "-", interval.end,
                                  " does not lie within ", interval.chromosome, " (", length_of(tid), " bases)")}));
      }
      out[static_cast<std::size_t>(tid)].push_back({interval.start, end});
      if (regions) wanted_.push_back(tid);
    }
    for (auto& pieces : out) merge(pieces);
    return out;
  }

  // The file front to back. A coordinate-sorted file is swept a chromosome
  // at a time, as soon as the next one starts; any other keeps every
  // chromosome's bounds until the end.
  Status read_whole() {
    std::vector<Bounds> unsorted(sorted_ ? 0 : covered_.size());
    Bounds current;
    int current_tid = -1;
    std::uint64_t records = 0;
    int r;
    while ((r = sam_read1(h_.file, h_.header, h_.record)) >= 0) {
      ++records;
      const int tid = h_.record->core.tid;
      if (tid < 0) {
        // htslib reads an alignment on a chromosome the header lacks as
        // unmapped, keeping its CIGAR: coverage would go missing unnoticed.
        if (h_.record->core.n_cigar > 0) {
          return std::unexpected(damaged(concat("alignment record ", records, " (", bam_get_qname(h_.record),
                                                ") is on a chromosome its header does not list")));
        }
        continue;
      }
      if (sorted_ && tid != current_tid) {
        if (current_tid >= 0) VKIO_CHECK(sweep(current_tid, current));
        if (covered_[static_cast<std::size_t>(tid)]) {
          return std::unexpected(damaged(concat("its header says it is sorted by coordinate, but alignments on ",
                                                name_of(tid), " come again after record ", records)));
        }
        current_tid = tid;
      }
      add(h_.record, tid, sorted_ ? current : unsorted[static_cast<std::size_t>(tid)], nullptr);
    }
    if (r < -1) return std::unexpected(unreadable(records));
    if (current_tid >= 0) VKIO_CHECK(sweep(current_tid, current));
    for (std::size_t tid = 0; tid < unsorted.size(); ++tid) VKIO_CHECK(sweep(static_cast<int>(tid), unsorted[tid]));
    return {};
  }

  // The regions through the index, chromosome by chromosome; an alignment
  // that overlaps several regions is read once.
  Status read_regions(const Stretches& regions) {
    h_.index = sam_index_load3(h_.file, path_.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
    if (!h_.index) {
      return std::unexpected(Error(Refused{path_,
                                           "a region query needs its index (.bai, .csi or .crai), and none was found; "
                                           "samtools index makes one"}));
    }
    std::sort(wanted_.begin(), wanted_.end());
    wanted_.erase(std::unique(wanted_.begin(), wanted_.end()), wanted_.end());
    Bounds bounds;
    std::uint64_t records = 0;
    for (const int tid : wanted_) {
      const std::vector<Piece>& mine = regions[static_cast<std::size_t>(tid)];
      for (std::size_t k = 0; k < mine.size(); ++k) {
        std::unique_ptr<hts_itr_t, IteratorCloser> iterator(sam_itr_queryi(h_.index, tid, mine[k].start, mine[k].end));
        if (!iterator) return std::unexpected(damaged(concat("the index cannot find ", name_of(tid))));
        int r;
        while ((r = sam_itr_next(h_.file, iterator.get(), h_.record)) >= 0) {
          ++records;
          // Starting before the previous region's end, it overlaps that one
          // too, and was read there.
          if (k > 0 && h_.record->core.pos < mine[k - 1].end) continue;
          add(h_.record, tid, bounds, &mine);
        }
        if (r < -1) return std::unexpected(unreadable(records));
      }
      VKIO_CHECK(sweep(tid, bounds));
    }
    return {};
  }

  Error unreadable(std::uint64_t records) const {
    return damaged(concat("unreadable alignment record after ", records,
                          " records (corrupt or truncated data, or a chromosome its header does not list)"));
  }

  // The bounds of what `record` covers, clipped to `regions` when given.
  void add(const bam1_t* record, int tid, Bounds& bounds, const std::vector<Piece>* regions) {
    if (!intervals_.cover(record, length_of(tid), cover_)) return;
    if (overlaps(cover_.pieces, blacklist_[static_cast<std::size_t>(tid)])) return;
    ++counted_[cover_.reverse];
    read_lengths_.add(cover_.read_length);
    if (cover_.fragment_length >= 0) fragment_lengths_.add(cover_.fragment_length);
    const std::size_t s = options_.by_strand && cover_.reverse;
    for (const Piece& p : cover_.pieces) {
      if (!regions) {
        bounds.starts[s].push_back(p.start);
        bounds.ends[s].push_back(p.end);
        continue;
      }
      auto at = std::upper_bound(regions->begin(), regions->end(), p.start,
                                 [](std::int64_t position, const Piece& r) { return position < r.end; });
      for (; at != regions->end() && at->start < p.end; ++at) {
        bounds.starts[s].push_back(std::max(p.start, at->start));
        bounds.ends[s].push_back(std::min(p.end, at->end));
      }
    }
  }

  // The chromosome's coverage, per strand, through the engine's sweep; its
  // bounds are cleared for the next one.
  Status sweep(int tid, Bounds& bounds) {
    auto& out = covered_[static_cast<std::size_t>(tid)];
    out.emplace();
    for (std::size_t s = 0; s < 2; ++s) {
      auto rle = velkar::coverage_count(bounds.starts[s], bounds.ends[s], length_of(tid));
      if (!rle) return std::unexpected(Error(rle.error()));
      (*out)[s] = std::move(*rle).into_parts();
      bounds.starts[s].clear();
      bounds.ends[s].clear();
    }
    return {};
  }

  Result<AlignmentCoverage> assemble() {
    std::vector<int> tids = wanted_;
    if (!options_.regions) {
      tids.resize(covered_.size());
      for (std::size_t t = 0; t < tids.size(); ++t) tids[t] = static_cast<int>(t);
    }
    const std::size_t strands = options_.by_strand ? 2 : 1;
    arrow::StringBuilder names, signs;
    velkar::Indices offsets{0};
    velkar::Ends ends;
    velkar::Vector<std::int64_t> values;
    // Reserved once, and each chromosome's runs freed once copied: memory
    // peaks at the whole track plus one chromosome's, not twice the track.
    std::size_t runs = 0;
    for (const int tid : tids) {
      const auto& parts = covered_[static_cast<std::size_t>(tid)];
      for (std::size_t s = 0; s < strands; ++s) runs += parts ? (*parts)[s].first.size() : 1;
    }
    ends.reserve(runs);
    values.reserve(runs);
    for (const int tid : tids) {
      auto& parts = covered_[static_cast<std::size_t>(tid)];
      for (std::size_t s = 0; s < strands; ++s) {
        VKIO_CHECK(names.Append(name_of(tid)));
        VKIO_CHECK(signs.Append(s == 0 ? "+" : "-"));
        if (parts) {
          ends.insert(ends.end(), (*parts)[s].first.begin(), (*parts)[s].first.end());
          values.insert(values.end(), (*parts)[s].second.begin(), (*parts)[s].second.end());
        } else if (length_of(tid) > 0) {
          ends.push_back(length_of(tid));
          values.push_back(0);
        }
        offsets.push_back(ends.size());
      }
      parts.reset();
    }
    VKIO_TRY(auto name_array, names.Finish());
    std::vector<std::shared_ptr<arrow::Field>> fields{arrow::field("chrom", arrow::utf8())};
    std::vector<velkar_arrow::ArrayPtr> columns{name_array};
    if (options_.by_strand) {
      VKIO_TRY(auto sign_array, signs.Finish());
      fields.push_back(arrow::field("strand", arrow::utf8()));
      columns.push_back(sign_array);
    }
    auto keys = arrow::RecordBatch::Make(arrow::schema(fields), static_cast<std::int64_t>(offsets.size() - 1), columns);
    auto batch = velkar_arrow::ArrowRleBatch::from_valid(std::move(keys), std::move(offsets), std::move(ends),
                                                         velkar_arrow::int64_array_of(std::move(values)));
    return AlignmentCoverage{
        std::move(batch), {counted_[0], counted_[1]}, read_lengths_.median(), fragment_lengths_.median()};
  }

  const std::string& path_;
  const AlignmentOptions& options_;
  ReadIntervals intervals_;
  Handles h_;
  const char* format_ = "alignment file";
  bool sorted_ = false;
  Stretches blacklist_;
  std::vector<int> wanted_;
  // Each chromosome's run ends and counts per strand, once swept.
  using Runs = std::pair<velkar::Ends, velkar::Vector<std::int64_t>>;
  std::vector<std::optional<std::array<Runs, 2>>> covered_;
  ReadCover cover_;
  std::uint64_t counted_[2] = {0, 0};
  LengthCounts read_lengths_, fragment_lengths_;
};

}  // namespace

Result<AlignmentCoverage> alignment_coverage(const std::string& path, const AlignmentOptions& options) {
  return Reader(path, options).run();
}

}  // namespace velkar_io
