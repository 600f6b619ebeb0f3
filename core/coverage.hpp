// Coverage of half-open intervals [start, end) over positions 0, 1, 2, ...:
// how many intervals cover each position, or the sum of their values. A
// sweep over the sorted starts and ends emits one segment per stretch of
// constant coverage; nothing per position is ever formed.
//
// Sort-and-sweep is the right choice here rather than a difference array
// over the positions: its cost follows the number of intervals, and the
// radix sort keeps it linear, while a dense array costs the whole length
// (hundreds of millions of positions per chromosome).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>

#include "core/error.hpp"
#include "core/rle.hpp"
#include "core/rows.hpp"
#include "core/sort.hpp"
#include "core/validate.hpp"

namespace velkar {

namespace detail {

// Integers add and subtract with two's-complement wrapping; floats in their
// own precision.
template <class T>
T wrapping_add(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
  } else {
    return a + b;
  }
}

template <class T>
T wrapping_sub(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
  } else {
    return a - b;
  }
}

template <class T>
struct Event {
  std::int64_t position;
  T value;
};

// Sweeps the non-empty intervals among `rows` and calls
// segment(end, value, count) for every stretch of constant coverage, in
// order. All starts and ends at one position apply together after the
// segment ending there: an interval covers its start, not its end.
template <class T, class Rows, class Segment>
void sweep_sum(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, std::span<const T> values,
               const Rows& rows, Segment&& segment) {
  Vector<Event<T>> opening, closing;
  opening.reserve(rows.size());
  closing.reserve(rows.size());
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const std::uint64_t r = rows[l];
    if (starts[r] < ends[r]) {
      opening.push_back({starts[r], values[r]});
      closing.push_back({ends[r], values[r]});
    }
  }
  auto position = [](const Event<T>& e) { return e.position; };
  // Ends bound starts, so one bit count serves both sorts.
  const int bits = key_bits(closing, position);
  radix_sort(opening, position, bits);
  radix_sort(closing, position, bits);

  const std::size_t m = closing.size();
  std::int64_t pos = 0;
  std::size_t i = 0, j = 0;
  T value{};
  std::int64_t count = 0;
  while (j < m) {
    const std::int64_t next_start = i < m ? opening[i].position : std::numeric_limits<std::int64_t>::max();
    const std::int64_t p = std::min(next_start, closing[j].position);
    if (pos < p) {
      segment(p, value, count);
      pos = p;
    }
    for (; i < m && opening[i].position == p; ++i, ++count) value = wrapping_add(value, opening[i].value);
    for (; j < m && closing[j].position == p; ++j, --count) value = wrapping_sub(value, closing[j].value);
    // A gap holds exactly zero, whatever residue float sums left behind.
    if (count == 0) value = T{};
  }
}

template <class V>
Status finish(Rle<V>& rle, std::int64_t largest_end, std::optional<std::int64_t> length, V uncovered) {
  if (largest_end < rle.length()) throw InvariantError("the sweep never goes past the largest end");
  VELKAR_TRY_STATUS(rle.extend_to(largest_end, uncovered));
  if (length) VELKAR_TRY_STATUS(rle.extend_to(*length, uncovered));
  return {};
}

template <class T>
Status check_values(std::span<const T> values, std::span<const std::int64_t> starts) {
  if (values.size() != starts.size()) {
    return std::unexpected(LengthMismatch{"values and starts", values.size(), starts.size()});
  }
  return {};
}

}  // namespace detail

// The number of intervals covering each position.
Result<Rle<std::int64_t>> coverage_count(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                         std::optional<std::int64_t> length);

// The sum of the covering intervals' values; uncovered positions hold zero.
template <class T>
Result<Rle<T>> coverage_sum(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                            std::span<const T> values, std::optional<std::int64_t> length) {
  VELKAR_TRY_STATUS(validate_intervals(starts, ends));
  VELKAR_TRY_STATUS(detail::check_values(values, starts));
  const AllRows rows{starts.size()};
  Rle<T> out = Rle<T>::from_valid({}, {});
  detail::sweep_sum<T>(starts, ends, values, rows,
                       [&](std::int64_t end, T value, std::int64_t) { (void)out.extend_to(end, value); });
  VELKAR_TRY_STATUS(detail::finish(out, max_end(ends, rows), length, T{}));
  return out;
}

// The same with uncovered positions absent rather than zero.
template <class T>
Result<Rle<std::optional<T>>> coverage_sum_opt(std::span<const std::int64_t> starts,
                                               std::span<const std::int64_t> ends, std::span<const T> values,
                                               std::optional<std::int64_t> length) {
  VELKAR_TRY_STATUS(validate_intervals(starts, ends));
  VELKAR_TRY_STATUS(detail::check_values(values, starts));
  const AllRows rows{starts.size()};
  Rle<std::optional<T>> out = Rle<std::optional<T>>::from_valid({}, {});
  detail::sweep_sum<T>(starts, ends, values, rows, [&](std::int64_t end, T value, std::int64_t count) {
    (void)out.extend_to(end, count > 0 ? std::optional<T>(value) : std::nullopt);
  });
  VELKAR_TRY_STATUS(detail::finish(out, max_end(ends, rows), length, std::optional<T>()));
  return out;
}

}  // namespace velkar
