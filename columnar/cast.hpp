// Casting values where a value the target type cannot hold becomes null
// instead of failing the whole cast, and floats truncate toward zero.
#pragma once

#include <arrow/array.h>

#include "columnar/error.hpp"

namespace velkar_arrow {

// Fails only when Arrow has no cast between the two types at all.
Result<std::shared_ptr<arrow::Array>> cast_values(const std::shared_ptr<arrow::Array>& values,
                                                  const std::shared_ptr<arrow::DataType>& type);

}  // namespace velkar_arrow
