// Casting values, in two strengths. `cast_values` is the cast of `Rle.cast`:
// a value the target type cannot hold becomes null instead of failing the
// whole cast, and floats truncate toward zero. `cast_exact` is the cast of
// operands and fill values: such a value is an error naming it.
#pragma once

#include <arrow/array.h>

#include "columnar/errors/error.hpp"

namespace velkar_arrow {

class ArrowRle;

// Integers to floats round to the nearest value. Fails only when Arrow has
// no cast between the two types at all.
Result<std::shared_ptr<arrow::Array>> cast_values(const std::shared_ptr<arrow::Array>& values,
                                                  const std::shared_ptr<arrow::DataType>& type);

// As cast_values, but a value out of the target's range, a float with a
// fraction for an integer type, or text that does not parse is
// Unrepresentable. Rounding to a float type's nearest value is not a loss.
Result<std::shared_ptr<arrow::Array>> cast_exact(const std::shared_ptr<arrow::Array>& values,
                                                 const std::shared_ptr<arrow::DataType>& type);

// The sequence's values cast with cast_values, merged.
Result<ArrowRle> cast(const ArrowRle& rle, const std::shared_ptr<arrow::DataType>& type);

}  // namespace velkar_arrow
