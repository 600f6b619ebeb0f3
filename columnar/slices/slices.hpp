// Aggregation of many slices of one sequence, or of the sequences of a
// batch.
#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <span>

#include "columnar/rle/rle.hpp"
#include "columnar/slices/aggregation.hpp"

namespace velkar_arrow {

class ArrowRleBatch;

// One aggregate per slice [starts[k], ends[k]), nulls skipped: sum and count
// never null, mean/var/std Float64, min/max of the value type (null for a
// slice with nothing to pick). Numbers and Booleans.
Result<ArrayPtr> slice_agg(const ArrowRle& rle, std::span<const std::int64_t> starts,
                           std::span<const std::int64_t> ends, Aggregation agg);

// The same for slice k of the sequence whose key is row k of `keys`; a key
// not in the batch reads as an empty sequence.
Result<ArrayPtr> slice_agg(const ArrowRleBatch& batch, const arrow::RecordBatch& keys,
                           std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, Aggregation agg);

}  // namespace velkar_arrow
