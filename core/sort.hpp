// Sorting positions: the order of non-negative 64-bit keys, in linear time.
#pragma once

#include <cstdint>
#include <span>

#include "core/vector.hpp"

namespace velkar {

// The stable permutation that sorts `keys` ascending: keys[order[0]] <=
// keys[order[1]] <= ... Keys must be non-negative (positions, interval
// bounds). An LSD radix sort over only the bits the largest key uses: sorts
// of millions of positions are memory passes, not n log n comparisons.
Indices sorted_order(std::span<const std::int64_t> keys);

}  // namespace velkar
