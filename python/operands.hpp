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
