// The operators +, - and * on integer sequences of one type without nulls,
// computed in one pass over both sides' runs (core/zip_keys.hpp) instead of
// through the general segment plan. The result is the general path's, value
// for value; where this path does not apply, or an operation overflows (the
// general path then reports it), these return none.
#pragma once

#include <optional>

#include "columnar/batch/batch.hpp"
#include "columnar/operators/kernels.hpp"
#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

std::optional<Result<ArrowRle>> try_fused_combine(const ArrowRle& left, const ArrowRle& right, kernels::Kernel kernel);

// Key by key over the outer join of the keys, as `combine` of two batches.
std::optional<Result<ArrowRleBatch>> try_fused_combine(const ArrowRleBatch& left, const ArrowRleBatch& right,
                                                       kernels::Kernel kernel);

}  // namespace velkar_arrow
