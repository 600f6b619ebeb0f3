// Rle operators: arithmetic, logical and comparison operators with another
// Rle or a single value, the unary operators, and numpy's ufuncs.
#include "columnar/combine/combine.hpp"
#include "columnar/operators/kernels.hpp"
#include "columnar/operators/operators.hpp"
#include "python/operands.hpp"
#include "python/package_calls.hpp"
#include "python/rle.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;
using velkar_arrow::ArrowRle;
using velkar_arrow::kernels::Kernel;

namespace {

// `self` is the Rle operand; `reflected` says it stood on the right.
nb::object binary_as(const PyRle& self, nb::handle operand, Kernel kernel, bool reflected, bool true_division) {
  if (nb::isinstance<PyRle>(operand)) {
    const ArrowRle& other = nb::cast<const PyRle&>(operand).rle;
    return rle_or_raise(unlocked([&] { return velkar_arrow::combine(self.rle, other, kernel, true_division); }));
  }
  const auto value = scalar_operand(operand, "Rle");
  return rle_or_raise(
      unlocked([&] { return velkar_arrow::combine_scalar(self.rle, value, kernel, reflected, true_division); }));
}

}  // namespace

void bind_rle_operators(RleClass& cls) {
  namespace k = velkar_arrow::kernels;
  bind_binary_operators<PyRle, binary_as>(cls);
  cls.def("__neg__",
          [](const PyRle& self) {
            return rle_or_raise(unlocked([&] { return velkar_arrow::map_values(self.rle, k::negate); }));
          })
      .def("__invert__",
           [](const PyRle& self) {
             return rle_or_raise(unlocked([&] { return velkar_arrow::map_values(self.rle, k::invert); }));
           })
      .def("__array_ufunc__", &array_ufunc, "ufunc"_a.none(), "method"_a.none(), "inputs"_a, "kwargs"_a,
           kArrayUfuncDoc);
}

}  // namespace velkar_py
