#include "columnar/slices/matrix.hpp"

#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "columnar/types/number_types.hpp"
#include "core/arithmetic.hpp"
#include "core/parallel.hpp"
#include "core/sort.hpp"
#include "core/validate.hpp"

namespace velkar_arrow {

namespace {

using velkar::BinBounds;

// Regions and flanks far below the int64 limit, so that no bin bound of a
// valid region can overflow.
constexpr std::int64_t kLargestEnd = std::int64_t{1} << 61;
constexpr std::int64_t kLargestLength = std::int64_t{1} << 52;
// Regions per parallel task: a region costs about as much as a slice.
constexpr std::size_t kMinRegionsPerTask = 256;

Status check_layout(const velkar::MatrixLayout& layout) {
  auto invalid = [](std::string text) { return std::unexpected(Error(arrow::Status::Invalid(std::move(text)))); };
  if (layout.bin_size <= 0 || layout.bin_size > kLargestLength) {
    return invalid("bin_size must be positive, got " + std::to_string(layout.bin_size));
  }
  const std::pair<const char*, std::int64_t> lengths[] = {{"upstream", layout.upstream},
                                                          {"downstream", layout.downstream},
                                                          {"unscaled_5prime", layout.unscaled_5prime},
                                                          {"unscaled_3prime", layout.unscaled_3prime}};
  for (const auto& [name, length] : lengths) {
    if (length < 0 || length > kLargestLength || length % layout.bin_size != 0) {
      return invalid(std::string(name) + " must be a non-negative multiple of bin_size (" +
                     std::to_string(layout.bin_size) + "), got " + std::to_string(length));
    }
  }
  if (layout.body_bins < 0 || layout.body_bins > kLargestLength) {
    return invalid("the body's bins must not be negative, got " + std::to_string(layout.body_bins));
  }
  return {};
}

// The first index at or after `from` whose run end is past `position`:
// galloping forward, then a binary search over the last step. Neighbouring
// regions of one sequence are usually close, where this takes a few steps.
std::size_t run_holding(std::span<const std::int64_t> e, std::size_t from, std::int64_t position) {
  std::size_t lo = from, hi = from, step = 1;
  while (hi < e.size() && e[hi] <= position) {
    lo = hi + 1;
    hi = lo + step;
    step *= 2;
  }
  hi = std::min(hi, e.size());
  return static_cast<std::size_t>(std::upper_bound(e.begin() + static_cast<std::ptrdiff_t>(lo),
                                                   e.begin() + static_cast<std::ptrdiff_t>(hi), position) -
                                  e.begin());
}

template <class T>
class MatrixWalk {
  // What sums add in: 64-bit integers for integers (wrapping as Int64 sums
  // do), doubles for floats.
  using Wide = std::conditional_t<std::is_integral_v<T>,
                                  std::conditional_t<std::is_signed_v<T>, std::int64_t, std::uint64_t>, double>;

 public:
  MatrixWalk(const ArrowRleBatch& batch, const arrow::Array& values, BinAgg agg, bool missing_as_zero)
      : batch_(batch),
        raw_(values.data()->GetValues<T>(1)),
        validity_(values.null_count() > 0 ? values.null_bitmap_data() : nullptr),
        offset_(values.offset()),
        agg_(agg),
        zero_(missing_as_zero),
        missing_(missing_as_zero ? 0.0 : std::numeric_limits<double>::quiet_NaN()) {}

  // Where the previous region of a task began: its sequence and the run
  // holding its first bin.
  struct Finger {
    std::optional<std::uint64_t> sequence;
    std::size_t run = 0;
  };

  void missing_row(double* row, std::size_t bins) const { std::fill(row, row + bins, missing_); }

  // Fills `row` from the bins of one region of sequence `sequence`, in
  // genomic order (back to front when `reverse`).
  void row(std::uint64_t sequence, std::span<const BinBounds> bins, bool reverse, double* row, Finger& finger) const {
    const auto e = batch_.ends_of(sequence);
    const auto at = static_cast<std::int64_t>(batch_.offsets()[sequence]);
    const std::int64_t length = e.empty() ? 0 : e.back();
    const std::size_t n = bins.size();
    const std::int64_t first = std::clamp<std::int64_t>(bins.front().first, 0, length);
    std::size_t i = 0;
    if (finger.sequence == sequence && (finger.run == 0 || e[finger.run - 1] <= first)) {
      i = run_holding(e, finger.run, first);
    } else {
      i = static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), first) - e.begin());
    }
    finger = Finger{sequence, i};
    std::int64_t previous = first;
    for (std::size_t b = 0; b < n; ++b) {
      const auto [start, end] = bins[b];
      const std::int64_t lo = std::max<std::int64_t>(start, 0), hi = std::min(end, length);
      double& slot = row[reverse ? n - 1 - b : b];
      if (lo >= hi) {
        slot = missing_;
        continue;
      }
      // Bins start in increasing order, so the run holding this one's start
      // is at or after the previous one's; only a body shorter than its
      // unscaled parts (kept when short bodies are not skipped) steps back.
      if (lo < previous) i = static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), lo) - e.begin());
      previous = lo;
      while (e[i] <= lo) ++i;
      // Bins are usually narrower than runs: most lie within one, which takes
      // no walk.
      slot = e[i] >= hi && !zero_ ? single(at + static_cast<std::int64_t>(i), hi - lo)
                                  : value(e, at, i, lo, hi, end - start);
    }
  }

 private:
  // Calls visit(overlap, value) for each non-null run over [lo, hi), from
  // run i, which holds lo.
  template <class Visit>
  void runs(std::span<const std::int64_t> e, std::int64_t at, std::size_t i, std::int64_t lo, std::int64_t hi,
            Visit&& visit) const {
    std::int64_t previous = lo;
    for (;; ++i) {
      const std::int64_t stop = std::min(hi, e[i]);
      const std::int64_t index = at + static_cast<std::int64_t>(i);
      // The bitmap read inline: Array::IsValid is a call per run.
      if (!validity_ || arrow::bit_util::GetBit(validity_, offset_ + index)) visit(stop - previous, raw_[index]);
      if (stop == hi) return;
      previous = stop;
    }
  }

  // The value of a bin of `overlap` positions within the run at `index`, as
  // value() computes it (the same operations, so the same doubles), when
  // missing positions are NaN.
  double single(std::int64_t index, std::int64_t overlap) const {
    if (validity_ && !arrow::bit_util::GetBit(validity_, offset_ + index)) return missing_;
    const T v = raw_[index];
    switch (agg_) {
      case BinAgg::Mean:
        return (-0.0 + static_cast<double>(v) * static_cast<double>(overlap)) / static_cast<double>(overlap);
      case BinAgg::Sum: {
        return static_cast<double>(velkar::add_repeated(Wide{}, overlap, static_cast<Wide>(v)));
      }
      case BinAgg::Max:
      case BinAgg::Min:
      case BinAgg::Median: return static_cast<double>(v);
    }
    return missing_;
  }

  // The bin's value over [lo, hi), `width` positions wide in all (some may
  // lie outside the sequence).
  double value(std::span<const std::int64_t> e, std::int64_t at, std::size_t i, std::int64_t lo, std::int64_t hi,
               std::int64_t width) const {
    switch (agg_) {
      case BinAgg::Mean: {
        std::int64_t n = 0;
        double total = -0.0;  // the identity of addition: bins of -0.0 average to -0.0
        runs(e, at, i, lo, hi, [&](std::int64_t overlap, T v) {
          n += overlap;
          total += static_cast<double>(v) * static_cast<double>(overlap);
        });
        if (zero_) return n == 0 ? 0.0 : total / static_cast<double>(width);
        return n == 0 ? missing_ : total / static_cast<double>(n);
      }
      case BinAgg::Sum: {
        std::int64_t n = 0;
        Wide total{};
        runs(e, at, i, lo, hi, [&](std::int64_t overlap, T v) {
          n += overlap;
          total = velkar::add_repeated(total, overlap, static_cast<Wide>(v));
        });
        return n == 0 ? missing_ : static_cast<double>(total);
      }
      case BinAgg::Max: return extreme<true>(e, at, i, lo, hi, width);
      case BinAgg::Min: return extreme<false>(e, at, i, lo, hi, width);
      case BinAgg::Median: return median(e, at, i, lo, hi, width);
    }
    return missing_;
  }

  // The first strictly greatest (or smallest) value; NaN never qualifies.
  template <bool Maximum>
  double extreme(std::span<const std::int64_t> e, std::int64_t at, std::size_t i, std::int64_t lo, std::int64_t hi,
                 std::int64_t width) const {
    std::int64_t n = 0;
    bool found = false;
    T pick{};
    runs(e, at, i, lo, hi, [&](std::int64_t overlap, T v) {
      n += overlap;
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v)) return;
      }
      if (!found || (Maximum ? v > pick : v < pick)) {
        pick = v;
        found = true;
      }
    });
    if (zero_ && n < width) {
      if (!found) return 0.0;
      return Maximum ? std::max(static_cast<double>(pick), 0.0) : std::min(static_cast<double>(pick), 0.0);
    }
    return found ? static_cast<double>(pick) : std::numeric_limits<double>::quiet_NaN();
  }

  // The median of the bin's positions, interpolated between the two middle
  // ones as slice_agg's "median" is; NaN when a NaN is among them. The runs
  // are sorted by value with their overlaps as weights.
  double median(std::span<const std::int64_t> e, std::int64_t at, std::size_t i, std::int64_t lo, std::int64_t hi,
                std::int64_t width) const {
    thread_local std::vector<std::pair<double, std::int64_t>> weighted;
    weighted.clear();
    bool has_nan = false;
    std::int64_t n = 0;
    runs(e, at, i, lo, hi, [&](std::int64_t overlap, T v) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(v)) has_nan = true;
      }
      weighted.emplace_back(static_cast<double>(v), overlap);
      n += overlap;
    });
    if (zero_ && n < width) {
      weighted.emplace_back(0.0, width - n);
      n = width;
    }
    if (n == 0) return missing_;
    if (has_nan) return std::numeric_limits<double>::quiet_NaN();
    std::sort(weighted.begin(), weighted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double position = 0.5 * static_cast<double>(n - 1);
    const auto lower = static_cast<std::int64_t>(std::floor(position));
    const std::int64_t upper = std::min(lower + 1, n - 1);
    double below = 0, above = 0;
    std::int64_t seen = 0;
    for (const auto& [v, weight] : weighted) {
      if (seen <= lower && lower < seen + weight) below = v;
      if (upper < seen + weight) {
        above = v;
        break;
      }
      seen += weight;
    }
    const double t = position - static_cast<double>(lower);
    return t >= 0.5 ? above - (above - below) * (1 - t) : below + (above - below) * t;
  }

  const ArrowRleBatch& batch_;
  const T* raw_;
  const std::uint8_t* validity_;
  std::int64_t offset_;
  BinAgg agg_;
  bool zero_;
  double missing_;
};

// The order regions are walked in: by sequence, then by start, so that run
// ends are read nearly in order and each region's first run is found by a
// short gallop from the one before. None when they already come that way.
velkar::Indices walk_order(const std::vector<std::optional<std::uint64_t>>& found, std::uint64_t sequences,
                           std::span<const std::int64_t> starts) {
  const std::size_t n = starts.size();
  if (n == 0) return {};
  const std::int64_t largest = *std::max_element(starts.begin(), starts.end());
  const int start_bits = std::bit_width(static_cast<std::uint64_t>(largest));
  if (std::bit_width(sequences + 1) + start_bits > 62) {
    return velkar::is_ascending(starts) ? velkar::Indices{} : velkar::sorted_order(starts);
  }
  velkar::Ends keys(n);
  for (std::size_t k = 0; k < n; ++k) {
    keys[k] = static_cast<std::int64_t>(found[k].value_or(sequences) << start_bits) | starts[k];
  }
  return velkar::is_ascending(keys) ? velkar::Indices{} : velkar::sorted_order(keys);
}

template <class T>
void fill_rows(const ArrowRleBatch& batch, const arrow::Array& values,
               const std::vector<std::optional<std::uint64_t>>& found, std::span<const std::int64_t> starts,
               std::span<const std::int64_t> ends, std::span<const std::uint8_t> minus,
               const velkar::MatrixLayout& layout, BinAgg agg, bool missing_as_zero, MatrixOut out) {
  const MatrixWalk<T> walk(batch, values, agg, missing_as_zero);
  const auto bins = static_cast<std::size_t>(layout.bins());
  const velkar::Indices order = walk_order(found, batch.num_keys(), starts);
  velkar::parallel_for(starts.size(), kMinRegionsPerTask, [&](std::size_t first, std::size_t last) {
    std::vector<BinBounds> bounds(bins);
    typename MatrixWalk<T>::Finger finger;
    for (std::size_t p = first; p < last; ++p) {
      const std::size_t k = order.empty() ? p : order[p];
      double* row = out.data + k * out.stride + out.column;
      if (!found[k] || !velkar::region_bins(layout, starts[k], ends[k], minus[k] != 0, bounds)) {
        walk.missing_row(row, bins);
        continue;
      }
      walk.row(*found[k], bounds, minus[k] != 0, row, finger);
    }
    return true;
  });
}

}  // namespace

Status matrix_rows(const ArrowRleBatch& batch, const arrow::RecordBatch& keys, std::span<const std::int64_t> starts,
                   std::span<const std::int64_t> ends, std::span<const std::uint8_t> minus,
                   const velkar::MatrixLayout& layout, BinAgg agg, bool missing_as_zero, MatrixOut out) {
  const std::size_t n = starts.size();
  if (static_cast<std::size_t>(keys.num_rows()) != n) {
    return std::unexpected(
        Error(velkar::LengthMismatch{"keys and starts", static_cast<std::uint64_t>(keys.num_rows()), n}));
  }
  if (minus.size() != n) return std::unexpected(Error(velkar::LengthMismatch{"strands and starts", minus.size(), n}));
  VKA_CHECK(velkar::validate_intervals(starts, ends));
  VKA_CHECK(check_layout(layout));
  const auto bins = static_cast<std::uint64_t>(layout.bins());
  if (out.column > out.stride || bins > out.stride - out.column) {
    return std::unexpected(Error(arrow::Status::Invalid("the output has ", out.stride, " columns, too few for ", bins,
                                                        " bins from column ", out.column)));
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (ends[k] > kLargestEnd) {
      return std::unexpected(Error(arrow::Status::Invalid("region ", k, " ends at ", ends[k], ", past 2**61")));
    }
  }
  if (n == 0 || bins == 0) return {};
  VKA_TRY(auto found, batch.positions(keys));
  ArrayPtr values = batch.values();
  if (values->type_id() == arrow::Type::BOOL) {
    VKA_TRY(auto bytes, arrow::compute::Cast(*values, arrow::uint8()));
    values = std::move(bytes);
  }
  auto run = [&]<class T>(T*) -> Status {
    fill_rows<T>(batch, *values, found, starts, ends, minus, layout, agg, missing_as_zero, out);
    return {};
  };
  return visit_number_type(values->type_id(), run,
                           [&]() -> Status { return std::unexpected(Error(UnsupportedType{values->type()})); });
}

}  // namespace velkar_arrow
