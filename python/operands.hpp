// Operands of the sequence and batch operators: another sequence or a single
// value, met at a common numeric type.
#pragma once

#include <nanobind/nanobind.h>

#include "columnar/kernels.hpp"
#include "columnar/rle.hpp"

namespace velkar_py {

namespace nb = nanobind;

// Casts both sides to their common numeric type when they differ, and to
// Float64 for true division of integers; then applies the kernel, padding
// the shorter side with 0 or false.
velkar_arrow::Result<velkar_arrow::ArrowRle> combine(const velkar_arrow::ArrowRle& left,
                                                     const velkar_arrow::ArrowRle& right,
                                                     velkar_arrow::kernels::Kernel kernel, bool true_division);

// `value` spread over the whole of `rle` and combined with it; `reflected`
// puts the value on the left. Needs no interpreter lock.
velkar_arrow::Result<velkar_arrow::ArrowRle> combine_scalar(const velkar_arrow::ArrowRle& rle,
                                                            const velkar_arrow::ArrayPtr& value,
                                                            velkar_arrow::kernels::Kernel kernel, bool reflected,
                                                            bool true_division);

// A single value as an operand; table-likes and anything that is not one
// value raise "unsupported operand type: <class_name> and <type>".
velkar_arrow::ArrayPtr scalar_operand(nb::handle operand, const char* class_name);

}  // namespace velkar_py
