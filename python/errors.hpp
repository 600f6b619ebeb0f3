// How engine errors become Python exceptions, and how a Python exception
// travels through the engine inside an Arrow status.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/status.h>

#include "columnar/errors/error.hpp"

namespace velkar_py {

namespace nb = nanobind;

// The exception object an engine error maps to (not yet raised).
nb::object to_pyerr(const velkar_arrow::Error& error);

// Raises the mapped exception.
[[noreturn]] void raise(const velkar_arrow::Error& error);
// Raises a core error returned directly by an integer algorithm.
[[noreturn]] void raise(const velkar::Error& error);

// Raises a failed Arrow status.
inline void check(const arrow::Status& status) {
  if (!status.ok()) raise(velkar_arrow::Error(status));
}

// Unwraps an engine result or raises its error.
template <class T>
T unwrap(velkar_arrow::Result<T>&& result) {
  if (!result) raise(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T>
T unwrap(velkar::Result<T>&& result) {
  if (!result) raise(result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T>
T unwrap(arrow::Result<T>&& result) {
  if (!result.ok()) raise(velkar_arrow::Error(result.status()));
  return std::move(result).MoveValueUnsafe();
}

// Packs the Python exception currently set (GIL held) into an Arrow status
// whose detail owns the exception object; `to_pyerr` re-raises that object.
arrow::Status status_from_python_error();

}  // namespace velkar_py
