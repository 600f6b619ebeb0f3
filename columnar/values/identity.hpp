// The identity rule: when two values count as the same. Null is identical to
// null; floats are identical when their bits are equal or both are NaN (so
// 0.0 and -0.0 differ); dictionaries compare decoded values; nested values
// compare whole. Merging and sequence equality both rest on it.
#pragma once

#include <arrow/array.h>

#include <cstdint>
#include <vector>

#include "columnar/errors/error.hpp"

namespace velkar_arrow {

// One byte (0 or 1) per pair or neighbour.
using Mask = std::vector<std::uint8_t>;

// mask[i] tells whether a[i] and b[i] are identical; a and b have the same
// type and length.
Result<Mask> identical_pairs(const arrow::Array& a, const arrow::Array& b);

// mask[i] tells whether values[i] and values[i + 1] are identical (n - 1
// entries, none when n < 2).
Result<Mask> identical_neighbours(const arrow::Array& values);

}  // namespace velkar_arrow
