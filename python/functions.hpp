// The module-level functions.
#pragma once

#include <nanobind/nanobind.h>

namespace velkar_py {

namespace nb = nanobind;

void bind_plan_many(nb::module_& m);

}  // namespace velkar_py
