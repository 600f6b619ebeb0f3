/*
 * Aggregates slices of one run-length sequence, each slice reading all its runs through the shared
 * aggregation.
 */
#include "columnar/slices.hpp"

namespace velkar_arrow {

Result<ArrayPtr> ArrowRle::slice_agg(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                     Aggregation agg) const {
  return aggregate(WholeSequence{ends_}, values_, starts, ends, agg);
}

}  // namespace velkar_arrow
