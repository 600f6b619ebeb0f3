// RleBatch operators: arithmetic, logical and comparison operators with another
// batch (an outer join of the keys, padding with 0 or false) or a single
// value applied to every key, and numpy's ufuncs, key by key.
#include "columnar/operators/operators.hpp"
#include "python/batch.hpp"
#include "python/errors.hpp"
#include "python/operands.hpp"
#include "python/package_calls.hpp"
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

void bind_batch_operators(BatchClass& cls) {
  using namespace nb::literals;
  bind_binary_operators<PyRleBatch, binary_as>(cls);
  cls.def("__array_ufunc__", &array_ufunc, "ufunc"_a.none(), "method"_a.none(), "inputs"_a, "kwargs"_a, kArrayUfuncDoc);
}

}  // namespace velkar_py
