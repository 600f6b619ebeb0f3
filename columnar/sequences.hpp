// Operations over several sequences at once.
#pragma once

#include <vector>

#include "columnar/rle.hpp"

namespace velkar_arrow {

// Combines n sequences segment by segment; fills[i] pads sequence i (nullptr:
// no fill), already of that sequence's type.
Result<ArrowRle> zip_many(const std::vector<const ArrowRle*>& rles, const std::vector<ArrayPtr>& fills,
                          const NaryFunction& func);

// The sequences end to end; equal values meeting at a seam merge.
Result<ArrowRle> concat(const std::vector<const ArrowRle*>& rles);

}  // namespace velkar_arrow
