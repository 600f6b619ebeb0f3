#include "io/bigwig_write.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "core/parallel.hpp"
#include "core/text.hpp"
#include "io/bigwig_format.hpp"
#include "io/chrom_tree.hpp"
#include "io/deflate.hpp"
#include "io/file.hpp"
#include "io/reusable.hpp"
#include "io/rtree.hpp"
#include "io/track_records.hpp"
#include "io/zoom.hpp"

namespace velkar_io {

using namespace bigwig;
using velkar::concat;

namespace {

constexpr std::uint64_t kLongestChromosome = std::numeric_limits<std::uint32_t>::max();

// A data block: up to 1024 records of one track, from the record that starts
// at run `first_run`, spanning bases [start, end).
struct DataBlock {
  std::uint32_t track = 0, chrom = 0;
  std::uint64_t first_run = 0;
  std::uint32_t records = 0, start = 0, end = 0;
};

// Records, bases and value statistics of some records, each base counted.
struct Totals {
  std::uint64_t records = 0, bases = 0;
  double min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
  double sum = 0, sum_squares = 0;

  void add(std::uint64_t bases_of_record, double value) {
    ++records;
    bases += bases_of_record;
    min = std::min(min, value);
    max = std::max(max, value);
    sum += value * static_cast<double>(bases_of_record);
    sum_squares += value * value * static_cast<double>(bases_of_record);
  }
  void merge(const Totals& other) {
    records += other.records;
    bases += other.bases;
    min = std::min(min, other.min);
    max = std::max(max, other.max);
    sum += other.sum;
    sum_squares += other.sum_squares;
  }
};

struct TrackPlan {
  std::vector<DataBlock> blocks;
  Totals totals;
};

// A track to write: its position among the tracks, its chromosome id and length.
struct Track {
  std::uint32_t index = 0, chrom = 0;
  std::uint64_t length = 0;
};

// The tracks to write, read in place.
using Tracks = std::span<const TrackRuns>;

// f(value_at) over the values of track `track` (visit_run_values).
template <class F>
Status with_track_values(Tracks input, std::uint32_t track, bool skip_zeros, F&& f) {
  return visit_run_values(*input[track].values, skip_zeros, std::forward<F>(f));
}

// The header's chromosomes, sorted by name bytes, ids their positions; and
// for each track, its chromosome: the checks a header needs.
Result<std::pair<std::vector<Chromosome>, std::vector<Track>>> place_tracks(Tracks input,
                                                                            std::vector<ChromosomeLength> lengths) {
  if (lengths.empty()) {
    return std::unexpected(
        Error(Unwritable{"a bigWig file needs at least one chromosome in its header; the lengths list none"}));
  }
  std::sort(lengths.begin(), lengths.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::vector<Chromosome> chromosomes;
  std::unordered_map<std::string, std::uint32_t> ids;
  for (ChromosomeLength& c : lengths) {
    if (c.name.empty() || c.name.find('\0') != std::string::npos) {
      return std::unexpected(Error(Unwritable{concat(
          "chromosome names in a bigWig file are non-empty and hold no NUL character, got ", velkar::quoted(c.name))}));
    }
    if (c.length < 0 || static_cast<std::uint64_t>(c.length) > kLongestChromosome) {
      return std::unexpected(
          Error(Unwritable{concat("chromosome ", c.name, " is ", c.length,
                                  " long; a bigWig file holds lengths from 0 to ", kLongestChromosome)}));
    }
    const auto id = static_cast<std::uint32_t>(chromosomes.size());
    if (!ids.emplace(c.name, id).second) {
      return std::unexpected(Error(Unwritable{concat("chromosome ", c.name, " is listed twice in the lengths")}));
    }
    chromosomes.push_back(Chromosome{std::move(c.name), id, static_cast<std::uint32_t>(c.length)});
  }
  std::vector<Track> tracks;
  std::vector<bool> taken(chromosomes.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto found = ids.find(input[i].chromosome);
    if (found == ids.end()) {
      return std::unexpected(
          Error(Unwritable{concat("chromosome ", input[i].chromosome, " has a track but is not in the lengths")}));
    }
    const Chromosome& c = chromosomes[found->second];
    if (taken[c.id]) return std::unexpected(Error(Unwritable{concat("chromosome ", c.name, " has two tracks")}));
    taken[c.id] = true;
    const std::int64_t length = input[i].ends.empty() ? 0 : input[i].ends.back();
    if (length > std::int64_t{c.length}) {
      return std::unexpected(
          Error(Unwritable{concat("the track of ", c.name, " is ", length, " long, past its length ", c.length)}));
    }
    tracks.push_back(Track{static_cast<std::uint32_t>(i), c.id, c.length});
  }
  std::sort(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) { return a.chrom < b.chrom; });
  return std::pair(std::move(chromosomes), std::move(tracks));
}

// Each track's blocks and totals, tracks in parallel.
Result<std::vector<TrackPlan>> plan_tracks(Tracks input, std::span<const Track> tracks, bool skip_zeros) {
  std::vector<TrackPlan> plans(tracks.size());
  VKIO_CHECK(velkar::parallel_try<Error>(tracks.size(), 1, [&](std::size_t first, std::size_t last) -> Status {
    for (std::size_t t = first; t < last; ++t) {
      TrackPlan& plan = plans[t];
      const Track& track = tracks[t];
      VKIO_CHECK(with_track_values(input, track.index, skip_zeros, [&](const auto& value_at) -> Status {
        walk_records(input[track.index].ends, 0, value_at,
                     [&](std::size_t run, std::int64_t start, std::int64_t end, float value) {
                       if (plan.blocks.empty() || plan.blocks.back().records == kItemsPerSlot) {
                         plan.blocks.push_back(
                             DataBlock{track.index, track.chrom, run, 0, static_cast<std::uint32_t>(start), 0});
                       }
                       DataBlock& block = plan.blocks.back();
                       ++block.records;
                       block.end = static_cast<std::uint32_t>(end);
                       plan.totals.add(static_cast<std::uint64_t>(end - start), value);
                       return true;
                     });
        return {};
      }));
    }
    return {};
  }));
  return plans;
}

// f(track, start, end, value) for every record of every track, tracks in
// parallel (each call of f for one track comes from one thread, in order);
// `per_track(t)` gives the state f uses for track t.
template <class F>
Status for_each_record(Tracks input, std::span<const Track> tracks, bool skip_zeros, F&& f) {
  return velkar::parallel_try<Error>(tracks.size(), 1, [&](std::size_t first, std::size_t last) -> Status {
    for (std::size_t t = first; t < last; ++t) {
      VKIO_CHECK(with_track_values(input, tracks[t].index, skip_zeros, [&](const auto& value_at) -> Status {
        walk_records(input[tracks[t].index].ends, 0, value_at,
                     [&](std::size_t, std::int64_t start, std::int64_t end, float value) {
                       f(t, static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end), value);
                       return true;
                     });
        return {};
      }));
    }
    return {};
  });
}

// The compressors of one write, all at its level (0: blocks stored as they are).
struct Compressors {
  int level;
  Reusable<Deflate> idle;
};

// Writes `count` blocks made by encode(i, bytes) in order, compressed at the
// compressors' level (0: stored as they are). Blocks are encoded and
// compressed in parallel a wave at a time while the wave before is written:
// item 0 of each wave's parallel loop writes the previous wave, held in the
// other of two sets of buffers, and the other items pack this one. So the
// writing overlaps the compression, and memory is two waves of blocks.
// Returns where each block went; `largest` grows to the largest block
// before compression.
Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>> write_blocks(
    OutputFile& file, std::size_t count, Compressors& compressors,
    const std::function<Status(std::size_t, std::vector<std::uint8_t>&)>& encode, std::uint64_t& largest) {
  constexpr std::size_t kPerChunk = 8;
  const std::size_t per_wave = kPerChunk * 8 * std::max<std::size_t>(velkar::parallel_workers(), 2);
  struct Wave {
    std::size_t first = 0, n = 0;
    std::vector<std::vector<std::uint8_t>> packed;
    std::vector<std::uint64_t> raw_size;
  };
  Wave waves[2];
  for (Wave& w : waves) {
    w.packed.resize(std::min(per_wave, count));
    w.raw_size.resize(w.packed.size());
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> placed(count);
  std::vector<std::uint8_t> joined;
  auto write_wave = [&](const Wave& w) -> Status {
    joined.clear();
    for (std::size_t i = 0; i < w.n; ++i) {
      placed[w.first + i] = {file.offset() + joined.size(), w.packed[i].size()};
      largest = std::max(largest, w.raw_size[i]);
      joined.insert(joined.end(), w.packed[i].begin(), w.packed[i].end());
    }
    return file.write(joined);
  };
  std::size_t first = 0;
  for (std::size_t k = 0;; ++k) {
    Wave& now = waves[k % 2];
    Wave& before = waves[(k + 1) % 2];
    if (first >= count && before.n == 0) break;
    now.first = first;
    now.n = first < count ? std::min(per_wave, count - first) : 0;
    VKIO_CHECK(velkar::parallel_try<Error>(now.n + 1, kPerChunk, [&](std::size_t begin, std::size_t end) -> Status {
      if (begin == 0 && before.n > 0) VKIO_CHECK(write_wave(before));
      begin = std::max<std::size_t>(begin, 1);
      if (begin >= end) return {};
      std::optional<Deflate> deflate;
      if (compressors.level > 0) {
        VKIO_TRY(auto taken, compressors.idle.take([&] { return Deflate::make(compressors.level); }));
        deflate.emplace(std::move(taken));
      }
      auto pack = [&]() -> Status {
        std::vector<std::uint8_t> raw;
        for (std::size_t item = begin; item < end; ++item) {
          const std::size_t i = item - 1;
          std::vector<std::uint8_t>& out = now.packed[i];
          out.clear();
          if (!deflate) {
            VKIO_CHECK(encode(first + i, out));
            now.raw_size[i] = out.size();
            continue;
          }
          raw.clear();
          VKIO_CHECK(encode(first + i, raw));
          now.raw_size[i] = raw.size();
          VKIO_CHECK(deflate->compress(raw, out));
        }
        return {};
      };
      Status done = pack();
      if (deflate) compressors.idle.give_back(std::move(*deflate));
      return done;
    }));
    before.n = 0;
    first += now.n;
  }
  return placed;
}

// A data block as a bedGraph section.
Status encode_section(Tracks input, const DataBlock& block, bool skip_zeros, std::vector<std::uint8_t>& out) {
  out.resize(kSectionHeaderSize + std::size_t{block.records} * section_item_size(SectionType::BedGraph));
  std::uint8_t* at = out.data();
  at = store(at, block.chrom);
  at = store(at, block.start);
  at = store(at, block.end);
  at = store(at, std::uint32_t{0});  // step and span: bedGraph items carry their own
  at = store(at, std::uint32_t{0});
  at = store(at, static_cast<std::uint8_t>(SectionType::BedGraph));
  at = store(at, std::uint8_t{0});
  at = store(at, static_cast<std::uint16_t>(block.records));
  return with_track_values(input, block.track, skip_zeros, [&](const auto& value_at) -> Status {
    std::uint32_t left = block.records;
    walk_records(input[block.track].ends, block.first_run, value_at,
                 [&](std::size_t, std::int64_t start, std::int64_t end, float value) {
                   at = store(at, static_cast<std::uint32_t>(start));
                   at = store(at, static_cast<std::uint32_t>(end));
                   at = store(at, value);
                   return --left > 0;
                 });
    return {};
  });
}

void encode_bins(std::span<const ZoomBin> bins, std::vector<std::uint8_t>& out) {
  out.resize(bins.size() * kZoomRecordSize);
  std::uint8_t* at = out.data();
  for (const ZoomBin& bin : bins) {
    at = store(at, bin.chrom);
    at = store(at, bin.start);
    at = store(at, bin.end);
    at = store(at, static_cast<std::uint32_t>(bin.bases));
    at = store(at, static_cast<float>(bin.min));
    at = store(at, static_cast<float>(bin.max));
    at = store(at, static_cast<float>(bin.sum));
    at = store(at, static_cast<float>(bin.sum_squares));
  }
}

// Writes one zoom level: the count of bins, their blocks, then their index.
Result<ZoomHeader> write_zoom_level(OutputFile& file, std::span<const ZoomBin> bins, std::uint64_t reduction,
                                    Compressors& compressors, std::uint64_t& largest) {
  ZoomHeader header{static_cast<std::uint32_t>(reduction), file.offset(), 0};
  std::vector<std::uint8_t> count;
  ByteWriter(count).put(static_cast<std::uint32_t>(bins.size()));
  VKIO_CHECK(file.write(count));
  const std::size_t blocks = (bins.size() + kItemsPerSlot - 1) / kItemsPerSlot;
  auto slice = [&](std::size_t b) {
    return bins.subspan(b * kItemsPerSlot, std::min<std::size_t>(kItemsPerSlot, bins.size() - b * kItemsPerSlot));
  };
  VKIO_TRY(const auto placed, write_blocks(
                                  file, blocks, compressors,
                                  [&](std::size_t b, std::vector<std::uint8_t>& out) -> Status {
                                    encode_bins(slice(b), out);
                                    return {};
                                  },
                                  largest));
  std::vector<IndexedBlock> indexed(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto part = slice(b);
    indexed[b] = IndexedBlock{{part.front().chrom, part.front().start, part.back().chrom, part.back().end},
                              placed[b].first,
                              placed[b].second};
  }
  header.index_offset = file.offset();
  VKIO_CHECK(file.write(rtree_bytes(indexed, IndexCounts{bins.size(), kItemsPerSlot}, header.index_offset)));
  return header;
}

// How many bins each track's records make at each candidate reduction
// (per_track[track][candidate]), tracks in parallel; `fits(bins)` says
// whether a first level of that many bins may be chosen. Records are taken a
// few thousand at a time and each candidate counts them in its own loop, so
// its state stays in registers and its branches follow one pattern. A
// candidate is no longer counted once the bins found so far do not fit (it
// cannot be chosen): the finest candidates, whose records cross bins most
// often, stop early. With every candidate counting every record in turn,
// this was half the time of a write without compression.
struct BinCounts {
  std::vector<std::vector<std::uint64_t>> per_track;
  // Whether each candidate was counted to the end (and fits).
  std::vector<bool> fitting;
};

template <class Fits>
Result<BinCounts> count_bins(Tracks input, std::span<const Track> tracks, bool skip_zeros,
                             std::span<const std::uint64_t> candidates, const Fits& fits) {
  constexpr std::size_t kBatch = 4096;
  const std::size_t m = candidates.size();
  std::vector<std::atomic<std::uint64_t>> found(m);
  std::vector<std::atomic<bool>> dropped(m);
  BinCounts out{std::vector<std::vector<std::uint64_t>>(tracks.size(), std::vector<std::uint64_t>(m)), {}};
  VKIO_CHECK(velkar::parallel_try<Error>(tracks.size(), 1, [&](std::size_t first, std::size_t last) -> Status {
    std::vector<std::uint64_t> starts(kBatch), ends(kBatch);
    for (std::size_t t = first; t < last; ++t) {
      std::vector<BinCounter> counters(candidates.begin(), candidates.end());
      std::size_t n = 0;
      auto flush = [&] {
        for (std::size_t i = 0; i < m; ++i) {
          if (dropped[i].load(std::memory_order_relaxed)) continue;
          counters[i].add_all(std::span(starts).first(n), std::span(ends).first(n));
          if (!fits(found[i].load(std::memory_order_relaxed) + counters[i].count())) dropped[i] = true;
        }
        n = 0;
      };
      VKIO_CHECK(with_track_values(input, tracks[t].index, skip_zeros, [&](const auto& value_at) -> Status {
        walk_records(input[tracks[t].index].ends, 0, value_at,
                     [&](std::size_t, std::int64_t start, std::int64_t end, float) {
                       starts[n] = static_cast<std::uint64_t>(start);
                       ends[n] = static_cast<std::uint64_t>(end);
                       if (++n == kBatch) flush();
                       return true;
                     });
        return {};
      }));
      flush();
      for (std::size_t i = 0; i < m; ++i) {
        out.per_track[t][i] = counters[i].count();
        found[i] += counters[i].count();
      }
    }
    return {};
  }));
  for (std::size_t i = 0; i < m; ++i) out.fitting.push_back(!dropped[i] && fits(found[i].load()));
  return out;
}

// The first zoom level's bins, tracks in parallel, in chromosome order;
// `expected[t]` bins of track t (as count_bins found them) make room.
Result<std::vector<ZoomBin>> first_level(Tracks input, std::span<const Track> tracks, bool skip_zeros,
                                         std::uint64_t reduction, std::span<const std::uint64_t> expected) {
  std::vector<FirstLevelBins> levels;
  levels.reserve(tracks.size());
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    levels.emplace_back(tracks[t].chrom, tracks[t].length, reduction);
    levels.back().reserve(expected[t]);
  }
  VKIO_CHECK(for_each_record(
      input, tracks, skip_zeros,
      [&](std::size_t t, std::uint64_t start, std::uint64_t end, float value) { levels[t].add(start, end, value); }));
  std::vector<ZoomBin> bins;
  bins.reserve(std::accumulate(expected.begin(), expected.end(), std::uint64_t{0}));
  for (FirstLevelBins& level : levels) {
    std::vector<ZoomBin> own = std::move(level).finish();
    bins.insert(bins.end(), own.begin(), own.end());
  }
  return bins;
}

std::vector<std::uint8_t> header_bytes(const Header& header, std::span<const ZoomHeader> zooms, const Totals& totals) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  w.put(kMagic);
  w.put(header.version);
  w.put(header.zoom_levels);
  w.put(header.chrom_tree_offset);
  w.put(header.data_offset);
  w.put(header.index_offset);
  w.put(std::uint16_t{0});  // field counts: bigBed's, none here
  w.put(std::uint16_t{0});
  w.put(std::uint64_t{0});  // no autoSql text
  w.put(header.total_summary_offset);
  w.put(header.uncompress_buffer_size);
  w.put(std::uint64_t{0});  // no extension
  for (const ZoomHeader& z : zooms) {
    w.put(z.reduction);
    w.put(std::uint32_t{0});
    w.put(z.data_offset);
    w.put(z.index_offset);
  }
  w.put_zeros((kMaxZoomLevels - zooms.size()) * kZoomHeaderSize);
  const bool any = totals.records > 0;
  w.put(totals.bases);
  w.put(any ? totals.min : 0.0);
  w.put(any ? totals.max : 0.0);
  w.put(totals.sum);
  w.put(totals.sum_squares);
  return out;
}

}  // namespace

Status write_bigwig(Tracks input, std::vector<ChromosomeLength> chromosome_lengths, const BigWigWriteOptions& options,
                    const std::string& path) {
  VKIO_TRY(auto placement, place_tracks(input, std::move(chromosome_lengths)));
  const auto& [chromosomes, tracks] = placement;
  const bool skip_zeros = options.skip_zeros;
  const int level = options.compression;
  VKIO_TRY(auto plans, plan_tracks(input, tracks, skip_zeros));
  std::vector<DataBlock> blocks;
  Totals totals;
  for (const TrackPlan& plan : plans) {
    blocks.insert(blocks.end(), plan.blocks.begin(), plan.blocks.end());
    totals.merge(plan.totals);
  }
  plans.clear();

  VKIO_TRY(auto file, OutputFile::create(path));
  Header header;
  header.total_summary_offset = kHeaderSize + kMaxZoomLevels * kZoomHeaderSize;
  header.chrom_tree_offset = header.total_summary_offset + kTotalSummarySize;
  // The header, zoom headers and total summary are known last: room now.
  VKIO_CHECK(file.write(std::vector<std::uint8_t>(header.chrom_tree_offset)));
  VKIO_CHECK(file.write(chrom_tree_bytes(chromosomes, header.chrom_tree_offset)));

  header.data_offset = file.offset();
  std::vector<std::uint8_t> count;
  ByteWriter(count).put(static_cast<std::uint64_t>(blocks.size()));
  VKIO_CHECK(file.write(count));
  std::uint64_t largest = 0;
  Compressors compressors{level, {}};
  VKIO_TRY(const auto placed, write_blocks(
                                  file, blocks.size(), compressors,
                                  [&](std::size_t b, std::vector<std::uint8_t>& out) {
                                    return encode_section(input, blocks[b], skip_zeros, out);
                                  },
                                  largest));
  std::vector<IndexedBlock> indexed(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    indexed[b] = IndexedBlock{
        {blocks[b].chrom, blocks[b].start, blocks[b].chrom, blocks[b].end}, placed[b].first, placed[b].second};
  }
  header.index_offset = file.offset();
  VKIO_CHECK(file.write(rtree_bytes(indexed, IndexCounts{blocks.size(), 1}, header.index_offset)));

  std::vector<ZoomHeader> zooms;
  const auto most_levels = static_cast<std::size_t>(std::clamp<int>(options.zoom_levels, 0, kMaxZoomLevels));
  if (most_levels > 0 && totals.records > 0) {
    const auto candidates =
        candidate_reductions(static_cast<double>(totals.bases) / static_cast<double>(totals.records));
    std::uint64_t reduction = 0;
    const std::uint64_t data_bytes = header.index_offset - header.data_offset;
    const bool compressed = level > 0;
    auto fits = [&](std::uint64_t bins) { return first_level_fits(bins, data_bytes, compressed); };
    // The first candidate that fits, else the first. A coarser reduction
    // never makes more bins, so candidates are counted a few at a time, from
    // the finest, until one fits: most files need one round.
    constexpr std::size_t kPerRound = 3;
    std::size_t chosen = 0;
    std::vector<std::uint64_t> expected;
    for (std::size_t first = 0; first < candidates.size(); first += kPerRound) {
      const auto round = std::span(candidates).subspan(first, std::min(kPerRound, candidates.size() - first));
      VKIO_TRY(const auto counts, count_bins(input, tracks, skip_zeros, round, fits));
      const auto fitting = std::find(counts.fitting.begin(), counts.fitting.end(), true);
      if (fitting == counts.fitting.end()) continue;
      const auto i = static_cast<std::size_t>(fitting - counts.fitting.begin());
      chosen = first + i;
      for (const auto& own : counts.per_track) expected.push_back(own[i]);
      break;
    }
    reduction = candidates[chosen];
    // With none fitting, the first level's size is not known ahead.
    expected.resize(tracks.size());
    VKIO_TRY(std::vector<ZoomBin> bins, first_level(input, tracks, skip_zeros, reduction, expected));
    VKIO_TRY(auto zoom, write_zoom_level(file, bins, reduction, compressors, largest));
    zooms.push_back(zoom);
    for (reduction *= kZoomFactor; zooms.size() < most_levels && reduction <= kLongestChromosome;
         reduction *= kZoomFactor) {
      std::vector<ZoomBin> coarser = reduce_bins(bins, reduction);
      if (coarser.size() >= bins.size()) break;
      bins = std::move(coarser);
      VKIO_TRY(auto next, write_zoom_level(file, bins, reduction, compressors, largest));
      zooms.push_back(next);
    }
  }
  // Some readers check that the file also ends with the signature.
  std::vector<std::uint8_t> tail;
  ByteWriter(tail).put(kMagic);
  VKIO_CHECK(file.write(tail));

  header.zoom_levels = static_cast<std::uint16_t>(zooms.size());
  if (level > 0) {
    header.uncompress_buffer_size =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(largest, std::uint64_t{kItemsPerSlot} * kZoomRecordSize));
  }
  VKIO_CHECK(file.write_at(0, header_bytes(header, zooms, totals)));
  return file.close();
}

}  // namespace velkar_io
