// The overlap table of keyed intervals: one row per segment of each key,
// with the key columns, the segment's start and end, and the row numbers of
// the intervals covering it.
#pragma once

#include <cstdint>
#include <span>

#include "columnar/errors/error.hpp"
#include "columnar/keys/keys.hpp"

namespace velkar_arrow {

// Keys in order of first appearance, segments in order within a key; `ids`
// is a large list of the covering rows (of the input table), increasing.
Result<BatchPtr> overlap_plan_by_key(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                     std::span<const std::int64_t> ends);

}  // namespace velkar_arrow
