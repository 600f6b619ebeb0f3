// Zoom levels: each a list of bins summarising the records (bases covered,
// minimum, maximum, sum and sum of squares of their values), so that a genome
// browser showing a whole chromosome reads a few thousand bins instead of
// millions of records.
//
// The bins and levels follow the rules of UCSC's bedGraph writer, so that
// browsers and summary tools get the summaries they get from its files:
// - candidate reductions start at the average record size (at least 10 bases)
//   and grow 4-fold, up to 10 of them (none past 10**9 bases);
// - the first level takes the first candidate whose bins, at 32 bytes each
//   (halved when blocks are compressed), take at most half the data's bytes,
//   else the first candidate;
// - a bin starts at the first record past the previous bin and spans the
//   reduction (cut at the chromosome's end); a record crossing a bin's end
//   continues in a bin that starts there;
// - each further level, 4 times coarser, merges consecutive bins of the level
//   below while they end within the reduction from the merged bin's start,
//   and is kept only while it has fewer bins than the level below, up to 10
//   levels in all.
// Sums are kept in double precision and rounded once, when written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace velkar_io::bigwig {

struct ZoomBin {
  std::uint32_t chrom = 0, start = 0, end = 0;
  std::uint64_t bases = 0;
  double min = 0, max = 0, sum = 0, sum_squares = 0;
};

inline constexpr std::uint32_t kZoomFactor = 4;

// The candidate reductions for records `average_size` bases long on average.
std::vector<std::uint64_t> candidate_reductions(double average_size);

// How many bins the records of one chromosome make at one reduction: fed
// them in order, a batch at a time.
class BinCounter {
 public:
  explicit BinCounter(std::uint64_t reduction) : reduction_(reduction) {}
  // add(starts[i], ends[i]) for each record, in order.
  void add_all(std::span<const std::uint64_t> starts, std::span<const std::uint64_t> ends) {
    std::uint64_t bin_end = bin_end_, count = count_;
    const std::uint64_t reduction = reduction_;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const bool fresh = starts[i] >= bin_end;
      count += fresh;
      bin_end = fresh ? starts[i] + reduction : bin_end;
      for (; ends[i] > bin_end; bin_end += reduction) ++count;
    }
    bin_end_ = bin_end;
    count_ = count;
  }
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t reduction_;
  std::uint64_t bin_end_ = 0;
  std::uint64_t count_ = 0;
};

// Whether a first level of `bins` bins is small enough beside `data_bytes`
// of data; when no candidate's is, the first candidate is taken.
bool first_level_fits(std::uint64_t bins, std::uint64_t data_bytes, bool compressed);

// The first level's bins of one chromosome, fed its records in order.
class FirstLevelBins {
 public:
  FirstLevelBins(std::uint32_t chrom, std::uint64_t length, std::uint64_t reduction)
      : chrom_(chrom), length_(length), reduction_(reduction) {}
  void reserve(std::uint64_t bins) { bins_.reserve(bins); }
  void add(std::uint64_t start, std::uint64_t end, float value);
  // The bins, the last one closed.
  std::vector<ZoomBin> finish() &&;

 private:
  void open(std::uint64_t start, float value);
  void fold(std::uint64_t bases, double value);

  std::uint32_t chrom_;
  std::uint64_t length_, reduction_;
  std::vector<ZoomBin> bins_;
  bool open_ = false;
};

// The next level: bins of `below` (one chromosome after another, in order)
// merged at `reduction`.
std::vector<ZoomBin> reduce_bins(std::span<const ZoomBin> below, std::uint64_t reduction);

// Details: FirstLevelBins works once per record, so its steps are inlined.

inline void FirstLevelBins::open(std::uint64_t start, float value) {
  bins_.push_back(ZoomBin{chrom_, static_cast<std::uint32_t>(start),
                          static_cast<std::uint32_t>(std::min(start + reduction_, length_)), 0, value, value, 0, 0});
  open_ = true;
}

inline void FirstLevelBins::fold(std::uint64_t bases, double value) {
  ZoomBin& bin = bins_.back();
  bin.bases += bases;
  bin.min = std::min(bin.min, value);
  bin.max = std::max(bin.max, value);
  bin.sum += value * static_cast<double>(bases);
  bin.sum_squares += value * value * static_cast<double>(bases);
}

inline void FirstLevelBins::add(std::uint64_t start, std::uint64_t end, float value) {
  if (open_ && bins_.back().end <= start) open_ = false;
  if (!open_) open(start, value);
  while (end > bins_.back().end) {
    const std::uint64_t split = bins_.back().end;
    fold(split - start, value);
    start = split;
    open(start, value);
  }
  fold(end - start, value);
}

}  // namespace velkar_io::bigwig
