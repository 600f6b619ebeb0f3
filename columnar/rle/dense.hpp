// Expansion of a sequence to one value per position.
#pragma once

#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

// Every position's value: the one operation whose cost grows with the length
// rather than the number of runs.
Result<ArrayPtr> to_dense(const ArrowRle& rle);

}  // namespace velkar_arrow
