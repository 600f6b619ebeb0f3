// Imports a one-dimensional numeric buffer-protocol object (numpy arrays,
// array.array, memoryview) as a primitive Arrow array.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/array.h>
#include <arrow/buffer.h>

#include <memory>

namespace velkar_py {

namespace nb = nanobind;

// The array, or nullptr when `obj` offers no usable buffer (no Python error
// is left set then). Contiguous native-order data is borrowed without a
// copy; strided, byte-swapped and boolean data are copied once.
std::shared_ptr<arrow::Array> import_buffer(nb::handle obj);

// The bytes of a contiguous buffer-protocol object (bytes, bytearray,
// memoryview, PickleBuffer), borrowed without a copy; raises the exporter's
// error when it offers none.
std::shared_ptr<arrow::Buffer> borrow_buffer(nb::handle obj);

}  // namespace velkar_py
