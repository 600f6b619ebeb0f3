// Coverage and overlap of interval tables over Arrow values: checks the
// values' type and nulls, runs the core sweep for that type, and wraps the
// result as a sequence.
#pragma once

#include <optional>
#include <span>

#include "columnar/batch.hpp"
#include "columnar/rle.hpp"

namespace velkar_arrow {

enum class Agg { Sum = 0, Count = 1, Max = 2, Min = 3 };

// Count coverage without values, zero-filled sum coverage with them.
Result<ArrowRle> coverage(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                          const ArrayPtr& values, std::optional<std::int64_t> length);

// Any aggregation; sum, max and min leave uncovered positions null.
Result<ArrowRle> coverage_agg(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                              const ArrayPtr& values, std::optional<std::int64_t> length, Agg agg);

// Max or min coverage of numbers or Utf8 strings, null where uncovered.
Result<ArrowRle> extreme(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                         const ArrayPtr& values, std::optional<std::int64_t> length, bool is_max);

// Per key of `keys` (one row per interval; keys in order of first
// appearance), each covering 0 .. the largest end of its own intervals:
// count coverage without values, zero-filled sum coverage with them.
Result<ArrowRleBatch> coverage_by_key(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                      std::span<const std::int64_t> ends, const ArrayPtr& values);

// Any aggregation per key; sum, max and min leave uncovered positions null.
Result<ArrowRleBatch> coverage_agg_by_key(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                          std::span<const std::int64_t> ends, const ArrayPtr& values, Agg agg);

// The same two for keys already grouped by `group_rows(*keys)`.
Result<ArrowRleBatch> coverage_by_key(const BatchPtr& keys, const GroupedRows& grouped,
                                      std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                      const ArrayPtr& values);
Result<ArrowRleBatch> coverage_agg_by_key(const BatchPtr& keys, const GroupedRows& grouped,
                                          std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                          const ArrayPtr& values, Agg agg);

}  // namespace velkar_arrow
