// The module-level functions, registered in their fixed order.
#pragma once

#include <nanobind/nanobind.h>

namespace velkar_py {

namespace nb = nanobind;

void bind_functions(nb::module_& m);

}  // namespace velkar_py
