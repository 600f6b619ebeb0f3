// Whole-sequence reductions: the slice walk over one slice spanning the
// sequence, so sums, means, variances and extremes are computed in one place;
// for a batch, every key's sequence reduced, as one table.
#pragma once

#include <cstdint>
#include <span>

#include "columnar/keys/keys.hpp"
#include "columnar/rle/rle.hpp"
#include "columnar/slices/aggregation.hpp"

namespace velkar_arrow {

class ArrowRleBatch;

// The aggregation of the whole sequence as a one-element array: sum, min and
// max of the value type (min/max null when there is nothing to pick), count
// Int64, mean/var/std Float64 (null when undefined). Ten primitive number
// types; a null value is an error rather than skipped.
Result<ArrayPtr> reduce(const ArrowRle& rle, Aggregation agg);

// The same for one sequence stored inside a larger values array: its run ends
// and the position of its first value there.
Result<ArrayPtr> reduce_runs(std::span<const std::int64_t> ends, const ArrayPtr& values, std::int64_t first_value,
                             Aggregation agg);

// Every key's sequence reduced as a whole (any aggregation but count), keys
// in parallel: the key columns plus one column named after the aggregation.
// A failure is the batch's, reported without a key.
Result<BatchPtr> reduce(const ArrowRleBatch& batch, Aggregation agg);

}  // namespace velkar_arrow
