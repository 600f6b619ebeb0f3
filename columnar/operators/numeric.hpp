// The type two numeric operands meet at before an arithmetic or comparison
// kernel: equal types stay, any float involved gives Float64, integers and
// decimals of different types give Int64, anything else has none.
#pragma once

#include <arrow/type.h>

#include <memory>

namespace velkar_arrow {

bool is_numeric_type(const arrow::DataType& type);

std::shared_ptr<arrow::DataType> common_numeric_type(const arrow::DataType& a, const arrow::DataType& b);

}  // namespace velkar_arrow
