// Conversion of Python inputs into Arrow arrays and plain vectors. Every entry
// point reads its array arguments through these, so all of them accept the
// same input forms and report the same messages.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/vector.hpp"

namespace velkar_py {

namespace nb = nanobind;

// One Arrow array from Arrow PyCapsule exporters, buffer-protocol objects,
// objects with to_numpy(), numpy-like objects with tolist(), or sequences.
std::shared_ptr<arrow::Array> array_from_py(nb::handle obj);

// The `__name__` of an object's type, as messages quote it.
std::string python_type_name(nb::handle obj);

// 64-bit signed integers; `name` is the parameter named in messages.
velkar::Vector<std::int64_t> ints_from_py(nb::handle obj, const char* name);

// Booleans (numbers count as true when non-zero).
std::vector<std::uint8_t> bools_from_py(nb::handle obj);

}  // namespace velkar_py
