// Coverage computed in parts (one per partition of the intervals) combined
// into the coverage of all the intervals.
#pragma once

#include "columnar/batch/batch.hpp"
#include "columnar/slices/aggregation.hpp"

namespace velkar_arrow {

// Two partial coverages of the same aggregation, uncovered positions null
// in both, combined key by key (an outer join; a missing key or a shorter
// sequence reads as uncovered): counts and sums add, skipping uncovered
// sides (integers wrap in their type, as the sweep's sums do); max and min
// pick as the sweep ranks intervals: uncovered loses to any value, NaN to any
// number, and a tie goes to `later` (which decides between 0.0 and -0.0).
// Positions uncovered on both sides stay null.
Result<ArrowRleBatch> merge_partial_coverage(const ArrowRleBatch& earlier, const ArrowRleBatch& later, Agg agg);

}  // namespace velkar_arrow
