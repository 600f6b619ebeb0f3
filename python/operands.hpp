// Operands of the sequence and batch operators: another sequence or a single
// value. The engine's `combine` decides the type they meet at.
#pragma once

#include <nanobind/nanobind.h>

#include "columnar/operators/kernels.hpp"
#include "columnar/rle/rle.hpp"

namespace velkar_py {

namespace nb = nanobind;

// A single value as an operand; table-likes and anything that is not one
// value raise "unsupported operand type: <class_name> and <type>".
velkar_arrow::ArrayPtr scalar_operand(nb::handle operand, const char* class_name);

// Binds the six arithmetic and logical operators (with their reflected
// forms) and the six comparisons of a class whose binary(self, other,
// kernel, reflected, true_division) does the work.
template <class Self, nb::object (*binary)(const Self&, nb::handle, velkar_arrow::kernels::Kernel, bool, bool)>
void bind_binary_operators(nb::class_<Self>& cls) {
  using velkar_arrow::kernels::Kernel;
  auto bind = [&]<Kernel kernel, bool true_division>(const char* name, const char* reflected_name) {
    // None is an operand too: a null.
    cls.def(
        name, [](const Self& self, nb::handle other) { return binary(self, other, kernel, false, true_division); },
        nb::arg("other").none(), nb::is_operator());
    if (reflected_name) {
      cls.def(
          reflected_name,
          [](const Self& self, nb::handle other) { return binary(self, other, kernel, true, true_division); },
          nb::arg("other").none(), nb::is_operator());
    }
  };
  namespace k = velkar_arrow::kernels;
  bind.template operator()<k::add, false>("__add__", "__radd__");
  bind.template operator()<k::sub, false>("__sub__", "__rsub__");
  bind.template operator()<k::mul, false>("__mul__", "__rmul__");
  bind.template operator()<k::div, true>("__truediv__", "__rtruediv__");
  bind.template operator()<k::and_, false>("__and__", "__rand__");
  bind.template operator()<k::or_, false>("__or__", "__ror__");
  bind.template operator()<k::lt, false>("__lt__", nullptr);
  bind.template operator()<k::le, false>("__le__", nullptr);
  bind.template operator()<k::eq, false>("__eq__", nullptr);
  bind.template operator()<k::ne, false>("__ne__", nullptr);
  bind.template operator()<k::gt, false>("__gt__", nullptr);
  bind.template operator()<k::ge, false>("__ge__", nullptr);
}

}  // namespace velkar_py
