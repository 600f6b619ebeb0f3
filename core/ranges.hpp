// Position ranges with small gaps closed and short ranges dropped.
#pragma once

#include <cstdint>

#include "core/vector.hpp"

namespace velkar {

// Sorted, non-touching ranges [starts[i], ends[i]) rewritten in place:
// neighbours at most `max_gap` positions apart join into one range, then
// joined ranges shorter than `min_length` are dropped. One pass; both
// arguments are at least 0, and a gap is at least 1, so max_gap 0 joins
// nothing.
inline void join_near_ranges(Ends& starts, Ends& ends, std::int64_t max_gap, std::int64_t min_length) {
  const std::size_t n = starts.size();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n;) {
    const std::int64_t start = starts[i];
    std::int64_t end = ends[i];
    for (++i; i < n && starts[i] - end <= max_gap; ++i) end = ends[i];
    if (end - start >= min_length) {
      starts[kept] = start;
      ends[kept] = end;
      ++kept;
    }
  }
  starts.resize(kept);
  ends.resize(kept);
}

}  // namespace velkar
