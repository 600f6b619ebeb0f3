// The element-wise kernels behind the sequence operators. Each takes the
// two sides' values on every segment (self side first) and returns one value
// per segment. Floats compare by IEEE 754 totalOrder (bit order: -0.0 < 0.0,
// NaN equal to a NaN of the same bits); integer arithmetic is checked; float
// arithmetic follows IEEE 754.
#pragma once

#include <arrow/array.h>
#include <arrow/result.h>

#include <functional>
#include <memory>

namespace velkar_arrow::kernels {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using Kernel = arrow::Result<ArrayPtr> (*)(const ArrayPtr&, const ArrayPtr&);

arrow::Result<ArrayPtr> eq(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> ne(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> lt(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> le(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> gt(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> ge(const ArrayPtr& a, const ArrayPtr& b);
// Kleene logic; both sides must be Boolean.
arrow::Result<ArrayPtr> and_(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> or_(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> add(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> sub(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> mul(const ArrayPtr& a, const ArrayPtr& b);
arrow::Result<ArrayPtr> div(const ArrayPtr& a, const ArrayPtr& b);

// Unary: checked negation, and Kleene not of Boolean values.
arrow::Result<ArrayPtr> negate(const ArrayPtr& values);
arrow::Result<ArrayPtr> invert(const ArrayPtr& values);

}  // namespace velkar_arrow::kernels
