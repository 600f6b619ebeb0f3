// RleBatch operators: arithmetic, logical and comparison operators with another
// batch (an outer join of the keys, padding with 0 or false) or a single
// value applied to every key.
#include "columnar/operators.hpp"
#include "python/batch.hpp"
#include "python/errors.hpp"
#include "python/operands.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using velkar_arrow::kernels::Kernel;

namespace {

// `self` is the batch operand; `reflected` says it stood on the right.
nb::object binary_as(const PyRleBatch& self, nb::handle operand, Kernel kernel, bool reflected, bool true_division) {
  if (nb::isinstance<PyRleBatch>(operand)) {
    const auto& other = nb::cast<const PyRleBatch&>(operand).batch;
    const auto& left = reflected ? other : self.batch;
    const auto& right = reflected ? self.batch : other;
    return batch_or_raise(unlocked([&] { return velkar_arrow::combine(left, right, kernel, true_division); }));
  }
  const velkar_arrow::ArrayPtr value = scalar_operand(operand, "RleBatch");
  return batch_or_raise(
      unlocked([&] { return velkar_arrow::combine_scalar(self.batch, value, kernel, reflected, true_division); }));
}

}  // namespace

void bind_batch_operators(BatchClass& cls) { bind_binary_operators<PyRleBatch, binary_as>(cls); }

}  // namespace velkar_py
