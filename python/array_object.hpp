// The Python wrapper of one Arrow array: what properties and methods return
// when they hand back "an Arrow array". Readable by any Arrow PyCapsule
// consumer and by numpy.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/vector.hpp"

namespace velkar_py {

namespace nb = nanobind;

struct PyArray {
  std::shared_ptr<arrow::Array> array;
};

void bind_array(nb::module_& m);

// Wraps without copying.
nb::object wrap_array(std::shared_ptr<arrow::Array> array);

// 64-bit signed integers as an Int64 array object, taking the vector over.
nb::object int64_array(velkar::Vector<std::int64_t> values);

// Unsigned indices as an Int64 array object.
nb::object indices_to_py(const velkar::Vector<std::uint64_t>& indices);
// The same taking the vector over: indices stay below 2^63, so their bits
// already are the Int64 values and the memory is reused without a copy.
nb::object indices_to_py(velkar::Vector<std::uint64_t>&& indices);

}  // namespace velkar_py
