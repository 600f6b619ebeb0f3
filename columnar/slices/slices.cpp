/*
 * Aggregates slices of one sequence: the generic slice walk gets a locator reading every slice
 * from this sequence's run ends and values.
 */
#include "columnar/slices/slices.hpp"

#include "columnar/slices/slice_locator.hpp"
#include "columnar/slices/slice_walk.hpp"

namespace velkar_arrow {

Result<ArrayPtr> slice_agg(const ArrowRle& rle, std::span<const std::int64_t> starts,
                           std::span<const std::int64_t> ends, Aggregation agg) {
  return aggregate(WholeSequence{rle.ends()}, rle.values(), starts, ends, agg);
}

}  // namespace velkar_arrow
