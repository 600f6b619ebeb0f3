// Collapsing a batch onto some of its key columns: the keys that agree on
// those columns folded into one sequence (strands added up per chromosome).
#pragma once

#include <string>
#include <vector>

#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

class ArrowRleBatch;

// Keys agreeing on the `keep` columns folded left to right with `kernel`,
// each padded with its type's default fill; keys in order of first
// appearance, the key columns in `keep`'s order.
Result<ArrowRleBatch> collapse(const ArrowRleBatch& batch, const std::vector<std::string>& keep,
                               const BinaryFunction& kernel);

}  // namespace velkar_arrow
