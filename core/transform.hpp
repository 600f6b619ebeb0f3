// Small transforms on run ends.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/rle.hpp"

namespace velkar {

// The run ends of the sequence back to front: run k of the result is run
// n-1-k of the input, ending at the length minus that run's start.
inline Vector<std::int64_t> reversed_ends(std::span<const std::int64_t> ends) {
  const std::size_t n = ends.size();
  Vector<std::int64_t> out(n);
  if (n == 0) return out;
  const std::int64_t length = ends[n - 1];
  for (std::size_t k = 0; k + 1 < n; ++k) out[k] = length - ends[n - 2 - k];
  out[n - 1] = length;
  return out;
}

template <class T>
Rle<T> reversed(const Rle<T>& rle) {
  return Rle<T>::from_valid(reversed_ends(rle.ends()), Vector<T>(rle.values().rbegin(), rle.values().rend()));
}

// The maximal position ranges whose runs satisfy `predicate`, in increasing
// order, with no two ranges touching.
template <class T, class Predicate>
std::pair<Ends, Ends> ranges_where(const Rle<T>& rle, Predicate predicate) {
  Ends starts, ends;
  const auto& run_ends = rle.ends();
  const auto& values = rle.values();
  const std::size_t n = std::min(run_ends.size(), values.size());
  for (std::size_t k = 0; k < n; ++k) {
    if (!predicate(values[k])) continue;
    const std::int64_t start = k == 0 ? 0 : run_ends[k - 1];
    if (!ends.empty() && ends.back() == start) {
      ends.back() = run_ends[k];
    } else {
      starts.push_back(start);
      ends.push_back(run_ends[k]);
    }
  }
  return {std::move(starts), std::move(ends)};
}

}  // namespace velkar
