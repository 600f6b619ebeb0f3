// Calling user Python functions from inside engine operations.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/array.h>
#include <arrow/result.h>

#include <vector>

#include "python/options.hpp"

namespace velkar_py {

namespace nb = nanobind;

// An Arrow array as the object the backend hands to callbacks.
nb::object to_backend(const std::shared_ptr<arrow::Array>& array, Backend backend);

// Calls func(*arrays) with each array in the backend's form and converts the
// result back to an Arrow array. A Python exception travels inside the
// returned status and is re-raised unchanged when the error reaches Python.
// Needs the interpreter lock.
arrow::Result<std::shared_ptr<arrow::Array>> call_python(nb::handle func, Backend backend,
                                                         const std::vector<std::shared_ptr<arrow::Array>>& arrays);

}  // namespace velkar_py
