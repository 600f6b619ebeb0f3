// The display names of Arrow data types (Int64, Utf8, Float64, ...) used in
// `dtype`, in messages and in the text accepted by `cast`, and their parser.
// Parameterised types print their parameters in one consistent form, e.g.
// Timestamp(Nanosecond, Some("UTC")), Decimal128(10, 2), List(Int64),
// Struct("a": Int64, "b": non-null Utf8), Dictionary(Int32, Utf8), and
// parse_type(type_name(t)) gives back a type equal to t.
#pragma once

#include <arrow/result.h>
#include <arrow/type_fwd.h>

#include <memory>
#include <string>
#include <string_view>

namespace velkar_arrow {

std::string type_name(const arrow::DataType& type);

arrow::Result<std::shared_ptr<arrow::DataType>> parse_type(std::string_view text);

}  // namespace velkar_arrow
