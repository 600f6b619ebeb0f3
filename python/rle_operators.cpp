// Rle operators: arithmetic, logical and comparison operators with another
// Rle or a single value, and the unary operators. Numeric operands meet at
// their common type; the shorter side is padded with 0 or false.
#include "columnar/kernels.hpp"
#include "python/operands.hpp"
#include "python/rle.hpp"

namespace velkar_py {

using namespace nb::literals;
using velkar_arrow::ArrowRle;
using velkar_arrow::kernels::Kernel;

namespace {

// `self` is the Rle operand; `reflected` says it stood on the right.
nb::object binary_as(const PyRle& self, nb::handle operand, Kernel kernel, bool reflected, bool true_division) {
  if (nb::isinstance<PyRle>(operand)) {
    return rle_or_raise(combine(self.rle, nb::cast<const PyRle&>(operand).rle, kernel, true_division));
  }
  return rle_or_raise(combine_scalar(self.rle, scalar_operand(operand, "Rle"), kernel, reflected, true_division));
}

template <Kernel kernel, bool true_division = false>
void bind_binary(RleClass& cls, const char* name, const char* reflected_name) {
  cls.def(name, [](const PyRle& self, nb::handle other) { return binary_as(self, other, kernel, false, true_division); },
          nb::is_operator());
  if (reflected_name) {
    cls.def(reflected_name,
            [](const PyRle& self, nb::handle other) { return binary_as(self, other, kernel, true, true_division); },
            nb::is_operator());
  }
}

}  // namespace

void bind_rle_operators(RleClass& cls) {
  namespace k = velkar_arrow::kernels;
  bind_binary<k::add>(cls, "__add__", "__radd__");
  bind_binary<k::sub>(cls, "__sub__", "__rsub__");
  bind_binary<k::mul>(cls, "__mul__", "__rmul__");
  bind_binary<k::div, true>(cls, "__truediv__", "__rtruediv__");
  bind_binary<k::and_>(cls, "__and__", "__rand__");
  bind_binary<k::or_>(cls, "__or__", "__ror__");
  bind_binary<k::lt>(cls, "__lt__", nullptr);
  bind_binary<k::le>(cls, "__le__", nullptr);
  bind_binary<k::eq>(cls, "__eq__", nullptr);
  bind_binary<k::ne>(cls, "__ne__", nullptr);
  bind_binary<k::gt>(cls, "__gt__", nullptr);
  bind_binary<k::ge>(cls, "__ge__", nullptr);
  cls.def("__neg__", [](const PyRle& self) { return rle_or_raise(self.rle.map(k::negate)); })
      .def("__invert__", [](const PyRle& self) { return rle_or_raise(self.rle.map(k::invert)); });
}

}  // namespace velkar_py
