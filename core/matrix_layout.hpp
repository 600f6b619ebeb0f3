// Where the bins of a signal matrix lie around each region: the two layouts
// heatmaps and average profiles use. In scale-regions layout a region's body
// is stretched or shrunk onto a fixed number of bins, between unscaled 5' and
// 3' parts and flanks of fixed-width bins; in reference-point layout fixed
// flanks surround one point of the region (its 5' end, 3' end or centre).
// Bins are listed in genomic order; a minus-strand row is written back to
// front, so every row reads 5' to 3'.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace velkar {

enum class MatrixMode { ScaleRegions, ReferencePoint };
// The reference point: the region's 5' end (start on the plus strand, end on
// the minus strand), its 3' end, or its centre.
enum class Anchor { FivePrime, ThreePrime, Center };

struct MatrixLayout {
  MatrixMode mode = MatrixMode::ScaleRegions;
  Anchor anchor = Anchor::FivePrime;
  // Lengths in positions, upstream and downstream as read 5' to 3'; each is
  // a multiple of bin_size.
  std::int64_t upstream = 0;
  std::int64_t downstream = 0;
  std::int64_t unscaled_5prime = 0;
  std::int64_t unscaled_3prime = 0;
  std::int64_t bin_size = 1;
  // The number of bins the scaled body is cut into (scale-regions only).
  std::int64_t body_bins = 0;
  // A body bin too short to hold a position reads the one position at its
  // start, as deepTools' computeMatrix does; otherwise it reads nothing.
  bool widen_empty_bins = false;
  // A region whose body (less the unscaled parts) is shorter than one bin
  // gets no values at all, as in computeMatrix.
  bool skip_short_bodies = false;

  // Bins per row.
  std::int64_t bins() const;
  // The most positions a row reaches beyond its region on either side.
  std::int64_t reach() const;
};

// A bin [start, end) in genomic coordinates; it may reach before 0 or past a
// sequence's end, where it reads nothing.
using BinBounds = std::pair<std::int64_t, std::int64_t>;

// The bins of region [start, end) in genomic order, written to `out` (which
// holds layout.bins() entries). False when the region gets no values (a
// short body that skip_short_bodies drops). `minus` swaps what upstream and
// 5' mean. The region must satisfy 0 <= start <= end and end + reach()
// within int64.
bool region_bins(const MatrixLayout& layout, std::int64_t start, std::int64_t end, bool minus,
                 std::span<BinBounds> out);

}  // namespace velkar
