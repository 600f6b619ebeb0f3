// Transforms of one sequence: shifting, reversing, filling nulls, and the
// ranges where a Boolean sequence is true; and the same transforms of every
// sequence of a batch, keys in parallel under the same keys.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

class ArrowRleBatch;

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

using RleFunction = std::function<Result<ArrowRle>(const ArrowRle&)>;

// `f` of every key's sequence, keys in parallel, under the same keys (not
// checked again). A key's failure is reported with its position.
Result<ArrowRleBatch> map_rles(const ArrowRleBatch& batch, const RleFunction& f);

// shift, reversed and fill_null of every key's sequence.
Result<ArrowRleBatch> shift(const ArrowRleBatch& batch, std::int64_t distance, const ArrayPtr& fill);
Result<ArrowRleBatch> reversed(const ArrowRleBatch& batch);
Result<ArrowRleBatch> fill_null(const ArrowRleBatch& batch, const ArrayPtr& value);

}  // namespace velkar_arrow
