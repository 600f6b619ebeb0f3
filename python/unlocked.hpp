// Engine work run with the interpreter lock released, and whether the lock
// can still be taken.
#pragma once

#include <nanobind/nanobind.h>

namespace velkar_py {

namespace nb = nanobind;

// compute() with the lock released; it must touch no Python object. The
// lock is taken back once the result exists.
template <class Compute>
auto unlocked(Compute&& compute) -> decltype(compute()) {
  nb::gil_scoped_release release;
  return compute();
}

// Whether a thread may still take the interpreter lock: false once the
// interpreter is gone or shutting down, when objects are left to leak.
// Py_IsFinalizing() is public from Python 3.13, which drops _Py_IsFinalizing().
inline bool interpreter_running() {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsInitialized() && !Py_IsFinalizing();
#else
  return Py_IsInitialized() && !_Py_IsFinalizing();
#endif
}

}  // namespace velkar_py
