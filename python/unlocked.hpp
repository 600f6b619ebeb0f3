// Engine work run with the interpreter lock released.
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

}  // namespace velkar_py
