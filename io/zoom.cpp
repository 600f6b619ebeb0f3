/*
 * Picks the candidate zoom reductions, judges whether a first level is small enough, and merges
 * one level's bins into the next coarser level. The first level itself is built record by record
 * by the inline FirstLevelBins of the header, whose finish() hands its bins over by move.
 */
#include "io/zoom.hpp"

#include <algorithm>

#include "io/bigwig_format.hpp"

namespace velkar_io::bigwig {

std::vector<std::uint64_t> candidate_reductions(double average_size) {
  constexpr std::uint64_t kFinest = 10, kCoarsest = 1'000'000'000;
  // The average is truncated, and anything under 10 starts at 10. For example, 37.9 gives 37, 148,
  // 592 and so on.
  std::uint64_t reduction = std::max<std::uint64_t>(kFinest, static_cast<std::uint64_t>(average_size));
  std::vector<std::uint64_t> out;
  while (out.size() < kMaxZoomLevels) {
    out.push_back(reduction);
    if (reduction > kCoarsest) break;
    reduction *= kZoomFactor;
  }
  return out;
}

bool first_level_fits(std::uint64_t bins, std::uint64_t data_bytes, bool compressed) {
  // Compressed bins are guessed at half their size.
  return bins * kZoomRecordSize / (compressed ? 2 : 1) <= data_bytes / 2;
}

std::vector<ZoomBin> FirstLevelBins::finish() && { return std::move(bins_); }

std::vector<ZoomBin> reduce_bins(std::span<const ZoomBin> below, std::uint64_t reduction) {
  std::vector<ZoomBin> out;
  for (const ZoomBin& bin : below) {
    // A bin starts a new merged bin on a new chromosome, or when it would end past the merged
    // start plus the reduction. With reduction 40 and merged start 0, a bin ending at 40 merges
    // and one ending at 41 opens a new bin.
    if (out.empty() || out.back().chrom != bin.chrom || bin.end > out.back().start + reduction) {
      out.push_back(bin);
      continue;
    }
    ZoomBin& merged = out.back();
    merged.end = bin.end;
    merged.bases += bin.bases;
    merged.min = std::min(merged.min, bin.min);
    merged.max = std::max(merged.max, bin.max);
    merged.sum += bin.sum;
    merged.sum_squares += bin.sum_squares;
  }
  return out;
}

}  // namespace velkar_io::bigwig
