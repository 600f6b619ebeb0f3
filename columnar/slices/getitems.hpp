// Many slices of one sequence as real sequences.
#pragma once

#include <cstdint>
#include <span>

#include "columnar/batch/batch.hpp"
#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

// The slices [starts[k], ends[k]) as sequences (ends clamped to the length),
// keyed by slice number in one UInt64 column "slice".
Result<ArrowRleBatch> getitems(const ArrowRle& rle, std::span<const std::int64_t> starts,
                               std::span<const std::int64_t> ends);

}  // namespace velkar_arrow
