// Taking values by run or segment index, the step every combine and merge
// ends with.
#pragma once

#include <cstdint>
#include <span>

#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

// values[idx[0]], values[idx[1]], ...; every index is in range by
// construction (plans and merge groups never point past their inputs).
Result<ArrayPtr> take_indices(const ArrayPtr& values, std::span<const std::uint64_t> idx);

}  // namespace velkar_arrow
