// Coverage and overlap of interval tables over Arrow values: checks the
// values' type and nulls, runs the core sweep for that type, and wraps the
// result as a sequence.
#pragma once

#include <optional>
#include <span>

#include "columnar/batch/batch.hpp"
#include "columnar/rle/rle.hpp"
#include "columnar/slices/aggregation.hpp"

namespace velkar_arrow {

// What the positions no interval covers hold. Count and sum coverage hold
// 0 there as they are swept; max and min leave them null, then filled.
struct UncoveredFill {
  enum class Kind { Zero, Null, Value } kind = Kind::Zero;
  // With Kind::Value: one value of any type, cast exactly to the coverage's.
  ArrayPtr value;
};

struct CoverageOptions {
  Agg agg = Agg::Sum;
  UncoveredFill fill;
  // When set, each key spans its length from this table (see
  // coverage_by_key_to_lengths) instead of its largest end.
  const arrow::RecordBatch* lengths = nullptr;
};

// The coverage `options` ask for: the sweep that gives the fill as it goes
// where there is one, else the aggregation followed by the fill. A fill the
// coverage's type cannot hold fails, even where nothing is left to fill.
Result<ArrowRle> coverage(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                          const ArrayPtr& values, std::optional<std::int64_t> length, const CoverageOptions& options);
Result<ArrowRleBatch> coverage_by_key(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                      std::span<const std::int64_t> ends, const ArrayPtr& values,
                                      const CoverageOptions& options);

// Count coverage without values, zero-filled sum coverage with them.
Result<ArrowRle> coverage(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                          const ArrayPtr& values, std::optional<std::int64_t> length);

// Sum, count, max or min; sum, max and min leave uncovered positions null.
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
// Count coverage (no values) or zero-filled sum coverage laid out straight
// into slots, from the key id of each interval (freed once read), as
// group_rows numbers them, one id per entry of slot_of: key id g's sequence
// is slot slot_of[g], extended with zero to slot_lengths[slot] (which
// reaches the key's largest end); slots no key fills are zero throughout. Slot s is keyed by row s of `slot_keys`.
Result<ArrowRleBatch> coverage_by_key_in_slots(BatchPtr slot_keys, velkar::Indices&& ids,
                                               std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                               const ArrayPtr& values, std::span<const std::uint64_t> slot_of,
                                               std::span<const std::int64_t> slot_lengths);
Result<ArrowRleBatch> coverage_agg_by_key(const BatchPtr& keys, const GroupedRows& grouped,
                                          std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                          const ArrayPtr& values, Agg agg);

}  // namespace velkar_arrow
