// Single Arrow values as native Python objects.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/array.h>

namespace velkar_py {

namespace nb = nanobind;

// The element at `index`: ints, floats, bools, str, bytes and None directly;
// decimals as decimal.Decimal; every other type through pyarrow's as_py().
nb::object value_to_py(const std::shared_ptr<arrow::Array>& values, std::int64_t index);

}  // namespace velkar_py
