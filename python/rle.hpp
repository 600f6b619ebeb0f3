// The Python class Rle: one immutable ArrowRle.
#pragma once

#include <nanobind/nanobind.h>

#include "columnar/rle.hpp"

namespace velkar_py {

namespace nb = nanobind;

struct PyRle {
  velkar_arrow::ArrowRle rle;
};

void bind_rle(nb::module_& m);

nb::object wrap_rle(velkar_arrow::ArrowRle rle);

}  // namespace velkar_py
