// Transforms of one sequence: shifting, reversing, filling nulls, and the
// ranges where a Boolean sequence is true.
#pragma once

#include <cstdint>
#include <utility>

#include "columnar/rle.hpp"

namespace velkar_arrow {

// Moved by `distance` positions (right when positive), keeping the length:
// positions shifted in read `fill`, one value of the type.
Result<ArrowRle> shift(const ArrowRle& rle, std::int64_t distance, const ArrayPtr& fill);

// Back to front. Keeps exactly the input's runs, so the result is merged
// when the input is.
Result<ArrowRle> reversed(const ArrowRle& rle);

// Nulls replaced by `value` (one value of the type), merged.
Result<ArrowRle> fill_null(const ArrowRle& rle, const ArrayPtr& value);

// The starts and ends of the maximal ranges where a Boolean sequence is
// true; a null counts as false.
Result<std::pair<velkar::Ends, velkar::Ends>> true_ranges(const ArrowRle& rle);

}  // namespace velkar_arrow
