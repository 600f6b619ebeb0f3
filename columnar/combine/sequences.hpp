// Operations over several sequences, or several batches, at once.
#pragma once

#include <vector>

#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

class ArrowRleBatch;

// Combines n sequences segment by segment; fills[i] pads sequence i (nullptr:
// no fill), already of that sequence's type.
Result<ArrowRle> zip_many(const std::vector<const ArrowRle*>& rles, const std::vector<ArrayPtr>& fills,
                          const NaryFunction& func);

// The sequences end to end; equal values meeting at a seam merge.
Result<ArrowRle> concat(const std::vector<const ArrowRle*>& rles);

// The batches joined end to end key by key (keys in order of first
// appearance), each key's sequences concatenated as above; the key schemas
// must agree.
Result<ArrowRleBatch> concat(const std::vector<const ArrowRleBatch*>& batches);

}  // namespace velkar_arrow
