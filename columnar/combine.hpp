// Helpers for combining sequences segment by segment.
#pragma once

#include <span>

#include "columnar/rle.hpp"

namespace velkar_arrow {

// The values of one side on every plan segment; index == number of values
// reads `fill`. When the segments are that side's runs, the values are
// returned as they are.
Result<ArrayPtr> gather(const ArrayPtr& values, std::span<const std::uint64_t> idx, const ArrayPtr& fill);

// A fill must be exactly one value of `type` (or absent).
Status check_fill(const ArrayPtr& fill, const TypePtr& type);

// 0 of numeric types, false for Boolean, none (nullptr) otherwise; running
// out of memory is an error, not "no default".
Result<ArrayPtr> default_fill(const TypePtr& type);

// Checks that `func` gave one value per segment or run.
Status check_length(const ArrayPtr& out, std::size_t expected);

}  // namespace velkar_arrow
