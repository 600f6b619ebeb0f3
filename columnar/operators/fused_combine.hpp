// Arithmetic on number sequences without nulls computed in one pass over the
// runs (core/zip_keys.hpp), instead of through the general segment plan with
// its gathered copies of both sides' values, the kernel's output and the
// merge, each as large as the result: +, - and * of integers of one type, and
// +, -, * and / of floats (Float32 operands of a Float64 operation widened as
// they are read). A sequence with a single value is a one-pass map of its
// runs. The result is the general path's, value for value; where this path
// does not apply, or an integer operation overflows (the general path then
// reports it), these return none.
#pragma once

#include <optional>

#include "columnar/batch/batch.hpp"
#include "columnar/operators/kernels.hpp"
#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

std::optional<Result<ArrowRle>> try_fused_combine(const ArrowRle& left, const ArrowRle& right, kernels::Kernel kernel,
                                                  bool true_division);

// Key by key over the outer join of the keys, as `combine` of two batches.
std::optional<Result<ArrowRleBatch>> try_fused_combine(const ArrowRleBatch& left, const ArrowRleBatch& right,
                                                       kernels::Kernel kernel, bool true_division);

// Every key's sequence with one value (`value`, one element), as
// `combine_scalar` of a batch; `reflected` puts the value on the left.
std::optional<Result<ArrowRleBatch>> try_fused_scalar(const ArrowRleBatch& batch, const ArrayPtr& value,
                                                      kernels::Kernel kernel, bool reflected, bool true_division);

}  // namespace velkar_arrow
