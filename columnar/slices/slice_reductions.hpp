// The reductions of one slice of run-length encoded values: sum, count,
// mean, variance, extremes and quantiles, each computed over the runs the
// slice overlaps (weighted by the overlap where the value counts once per
// position), with no copy and no expansion. Nulls are skipped.
#pragma once

#include <arrow/array.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "columnar/slices/slice_locator.hpp"
#include "core/arithmetic.hpp"

namespace velkar_arrow {

// The slices of a locator over a values array of C type T (a number type
// read in place). Every reduction takes the walk's finger (see Finger).
template <class T, class Locator>
class SliceReductions {
 public:
  SliceReductions(const arrow::Array& values, const SliceLocator<Locator>& slices)
      : values_(values), raw_(values.data()->GetValues<T>(1)), has_nulls_(values.null_count() > 0), slices_(slices) {}

  // Integer sums wrap in the value type.
  T sum(std::size_t k, Finger& finger) const {
    T total{};
    runs(k, finger, [&](std::int64_t overlap, T value) { total = velkar::add_repeated(total, overlap, value); });
    return total;
  }

  // The positions holding a value.
  std::int64_t count(std::size_t k, Finger& finger) const {
    if (!has_nulls_) {
      // Every position of the slice within the sequence counts.
      const std::optional<SliceSpan> span = slices_.locate(k, finger);
      return span ? span->end - span->start : 0;
    }
    std::int64_t n = 0;
    runs(k, finger, [&](std::int64_t overlap, T) { n += overlap; });
    return n;
  }

  std::optional<double> mean(std::size_t k, Finger& finger) const { return count_and_mean(k, finger).second; }

  // Two passes over the runs: the mean, then the squared deviations from it.
  std::optional<double> variance(std::size_t k, std::int64_t ddof, Finger& finger) const {
    const auto [n, m] = count_and_mean(k, finger);
    const std::optional<double> divisor = velkar::degrees_of_freedom(n, ddof);
    if (!divisor || !m) return std::nullopt;
    double ss = -0.0;
    runs(k, finger, [&](std::int64_t overlap, T value) {
      const double deviation = static_cast<double>(value) - *m;
      ss += static_cast<double>(overlap) * deviation * deviation;
    });
    return ss / *divisor;
  }

  // The first strictly greatest (or smallest) value; NaN never qualifies.
  template <bool Maximum>
  std::optional<T> extreme(std::size_t k, Finger& finger) const {
    bool found = false;
    T pick{};
    values(k, finger, [&](T value) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) return;
      }
      if (!found || (Maximum ? value > pick : value < pick)) {
        pick = value;
        found = true;
      }
    });
    if (!found) return std::nullopt;
    return pick;
  }

  // The q-quantile of the slice's non-null positions with numpy's default
  // (linear) interpolation between the order statistics at floor and ceil of
  // q * (n - 1); NaN when a NaN is among them, as np.quantile. The runs are
  // sorted by value with their overlaps as weights, so a slice over r runs
  // costs O(r log r) whatever its width.
  std::optional<double> quantile(std::size_t k, double q, Finger& finger) const {
    thread_local std::vector<std::pair<T, std::int64_t>> weighted;
    weighted.clear();
    bool has_nan = false;
    std::int64_t n = 0;
    runs(k, finger, [&](std::int64_t overlap, T value) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) has_nan = true;
      }
      weighted.emplace_back(value, overlap);
      n += overlap;
    });
    if (n == 0) return std::nullopt;
    if (has_nan) return std::numeric_limits<double>::quiet_NaN();
    std::sort(weighted.begin(), weighted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const double position = q * static_cast<double>(n - 1);
    const auto lower = static_cast<std::int64_t>(std::floor(position));
    const std::int64_t upper = std::min(lower + 1, n - 1);
    // The values at order statistics `lower` and `upper` (0-based).
    double below = 0, above = 0;
    std::int64_t seen = 0;
    for (const auto& [value, weight] : weighted) {
      if (seen <= lower && lower < seen + weight) below = static_cast<double>(value);
      if (upper < seen + weight) {
        above = static_cast<double>(value);
        break;
      }
      seen += weight;
    }
    const double t = position - static_cast<double>(lower);
    // numpy's lerp: exact at both ends and monotone in t.
    return t >= 0.5 ? above - (above - below) * (1 - t) : below + (above - below) * t;
  }

  // The values read in place, and whether any of them is null.
  const T* raw() const { return raw_; }
  bool has_nulls() const { return has_nulls_; }

 private:
  // The positions counted and the mean over them (none when there are none).
  std::pair<std::int64_t, std::optional<double>> count_and_mean(std::size_t k, Finger& finger) const {
    std::int64_t n = 0;
    // From -0.0, the identity of addition, so slices of -0.0 average to -0.0.
    double total = -0.0;
    runs(k, finger, [&](std::int64_t overlap, T value) {
      n += overlap;
      total += static_cast<double>(value) * static_cast<double>(overlap);
    });
    if (n == 0) return {0, std::nullopt};
    return {n, total / static_cast<double>(n)};
  }

  // Calls visit(overlap, value) for each run slice k overlaps, in order;
  // runs whose value is null are skipped.
  template <class Visit>
  void runs(std::size_t k, Finger& finger, Visit&& visit) const {
    const std::optional<SliceSpan> span = slices_.locate(k, finger);
    if (!span) return;
    const auto e = span->ends;
    // Run `first` holds the start (start < end <= length, so it exists); each
    // later run begins where the one before ended, so one bound per run is
    // enough.
    std::int64_t previous = span->start;
    for (std::size_t i = span->first; i < e.size(); ++i) {
      const std::int64_t stop = std::min(span->end, e[i]);
      const std::int64_t index = span->value_offset + static_cast<std::int64_t>(i);
      if (!has_nulls_ || values_.IsValid(index)) visit(stop - previous, raw_[index]);
      if (stop == span->end) break;
      previous = stop;
    }
  }

  // Calls visit(value) for each non-null run value slice k overlaps: for the
  // aggregations that do not weigh by overlap, reading no run ends past the
  // search for the last run.
  template <class Visit>
  void values(std::size_t k, Finger& finger, Visit&& visit) const {
    const std::optional<SliceSpan> span = slices_.locate(k, finger);
    if (!span) return;
    const auto first = static_cast<std::ptrdiff_t>(span->first);
    const auto last = static_cast<std::ptrdiff_t>(SliceLocator<Locator>::last_run(*span));
    const std::int64_t begin = span->value_offset + first;
    const std::int64_t stop = span->value_offset + last;
    if (!has_nulls_) {
      for (std::int64_t i = begin; i <= stop; ++i) visit(raw_[i]);
      return;
    }
    for (std::int64_t i = begin; i <= stop; ++i) {
      if (values_.IsValid(i)) visit(raw_[i]);
    }
  }

  const arrow::Array& values_;
  const T* raw_;
  bool has_nulls_;
  // A copy (two spans and a reference), read as directly as the values.
  SliceLocator<Locator> slices_;
};

}  // namespace velkar_arrow
