// The file-format layer's errors as Python exceptions, for the modules that
// call it (_velkar_io, _velkar_alignments).
#pragma once

#include <nanobind/nanobind.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "io/error.hpp"

namespace velkar_py {

namespace nb = nanobind;

// A failed system call is the OSError of its errno (FileNotFoundError,
// a full disk's OSError ENOSPC ...); allocation failure a MemoryError; every
// other failure, a damaged file first, a ValueError.
[[noreturn]] inline void raise_io_error(const velkar_io::Error& error) {
  if (const auto* failure = std::get_if<velkar_io::SystemFailure>(&error.kind)) {
    // OSError(errno, ...) makes the subclass of that errno.
    nb::object made = nb::borrow(PyExc_OSError)(failure->code, std::strerror(failure->code), failure->path);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(made.ptr())), made.ptr());
    throw nb::python_error();
  }
  const auto* engine = std::get_if<velkar_arrow::Error>(&error.kind);
  const auto* status = engine ? std::get_if<arrow::Status>(&engine->kind) : nullptr;
  PyObject* type = status && status->IsOutOfMemory() ? PyExc_MemoryError : PyExc_ValueError;
  // A path or a name read from a file need not be UTF-8.
  const std::string text = error.message();
  nb::object message = nb::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  PyErr_SetObject(type, message.ptr());
  throw nb::python_error();
}

// The value of a file-layer result, or its error raised.
template <class T>
T unwrap(velkar_io::Result<T>&& result) {
  if (!result) raise_io_error(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace velkar_py
