// The arithmetic, logical and comparison operators of sequences and batches.
// One rule decides the type both operands are computed in, so a batch
// computes every key exactly as the operator on that key's sequences would.
#pragma once

#include "columnar/batch/batch.hpp"
#include "columnar/operators/kernels.hpp"
#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

// The type both operands are cast to before the kernel, or none (nullptr)
// to pass them as they are: their common numeric type when they differ, and
// Float64 for true division when the left operand's type is then an integer.
TypePtr operand_type(const arrow::DataType& left, const arrow::DataType& right, bool true_division);

// Both sides cast exactly to their operand type (a value that type cannot
// hold is Unrepresentable), then the kernel per segment, the shorter side
// padded with 0 or false, merged.
Result<ArrowRle> combine(const ArrowRle& left, const ArrowRle& right, kernels::Kernel kernel, bool true_division);

// `value` (one value) spread over the whole of `rle` and combined with it;
// `reflected` puts the value on the left.
Result<ArrowRle> combine_scalar(const ArrowRle& rle, const ArrayPtr& value, kernels::Kernel kernel, bool reflected,
                                bool true_division);

// `combine` key by key over the outer join of the keys; a key missing on one
// side is an empty sequence of that side's type.
Result<ArrowRleBatch> combine(const ArrowRleBatch& left, const ArrowRleBatch& right, kernels::Kernel kernel,
                              bool true_division);

// `combine_scalar` on every key's sequence.
Result<ArrowRleBatch> combine_scalar(const ArrowRleBatch& batch, const ArrayPtr& value, kernels::Kernel kernel,
                                     bool reflected, bool true_division);

}  // namespace velkar_arrow
