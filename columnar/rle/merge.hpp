// Merging neighbouring runs: the step every operation ends with, so that a
// result never holds two neighbouring runs of identical values.
#pragma once

#include <cstdint>
#include <span>

#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

// Which run of a merged group gives the group's value.
enum class Keep { First, Last };

// Neighbouring runs with identical values become one run.
Result<ArrowRle> merge(ArrowRle&& rle);
Result<ArrowRle> merge(const ArrowRle& rle);

// mask[j] true merges run j + 1 into the group of run j.
Result<ArrowRle> merge_mask(const ArrowRle& rle, std::span<const std::uint8_t> mask, Keep keep);

// Whether no two neighbouring runs hold identical values.
Result<bool> is_merged(const ArrowRle& rle);

}  // namespace velkar_arrow
