// Rle operators: arithmetic, logical and comparison operators with another
// Rle or a single value, and the unary operators. Numeric operands meet at
// their common type; the shorter side is padded with 0 or false.
#include <arrow/type_traits.h>

#include <optional>

#include "columnar/kernels.hpp"
#include "columnar/numeric.hpp"
#include "core/text.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/rle.hpp"

namespace velkar_py {

using namespace nb::literals;
using velkar_arrow::ArrowRle;
using velkar_arrow::kernels::Kernel;

namespace {

// Casts both sides to their common numeric type when they differ, and to
// Float64 for true division of integers; then applies the kernel.
velkar_arrow::Result<ArrowRle> combine(const ArrowRle& left, const ArrowRle& right, Kernel kernel,
                                       bool true_division) {
  // Casts make new sequences; operands already of the right type are used
  // in place.
  const ArrowRle* a = &left;
  const ArrowRle* b = &right;
  std::optional<ArrowRle> cast_a, cast_b;
  auto cast_both = [&](const velkar_arrow::TypePtr& type) -> velkar_arrow::Status {
    VKA_TRY(cast_a, a->cast(type));
    VKA_TRY(cast_b, b->cast(type));
    a = &*cast_a;
    b = &*cast_b;
    return {};
  };
  const auto common = velkar_arrow::common_numeric_type(*a->data_type(), *b->data_type());
  if (common && !a->data_type()->Equals(*b->data_type())) VKA_CHECK(cast_both(common));
  if (true_division && arrow::is_integer(a->data_type()->id())) VKA_CHECK(cast_both(arrow::float64()));
  return a->op(*b, kernel);
}

[[noreturn]] void unsupported_operand(nb::handle operand) {
  PyErr_SetString(PyExc_TypeError,
                  velkar::concat("unsupported operand type: Rle and ", python_type_name(operand).c_str()).c_str());
  throw nb::python_error();
}

// A single value as an operand; table-likes and anything that is not one
// value are refused with the operator's TypeError.
std::shared_ptr<arrow::Array> scalar_operand(nb::handle operand) {
  bool table_like = false;
  try {
    table_like = is_table_like(operand);
    if (!table_like) return scalar_from_py(operand);
  } catch (nb::python_error&) {
  }
  unsupported_operand(operand);
}

// `self` is the Rle operand; `reflected` says it stood on the right.
nb::object binary_as(const PyRle& self, nb::handle operand, Kernel kernel, bool reflected, bool true_division) {
  if (nb::isinstance<PyRle>(operand)) {
    return rle_or_raise(combine(self.rle, nb::cast<const PyRle&>(operand).rle, kernel, true_division));
  }
  auto value = scalar_operand(operand);
  const std::int64_t runs[1] = {self.rle.length()};
  ArrowRle spread = unwrap(ArrowRle::from_runs(runs, std::move(value)));
  return reflected ? rle_or_raise(combine(spread, self.rle, kernel, true_division))
                   : rle_or_raise(combine(self.rle, spread, kernel, true_division));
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
