#include "python/operands.hpp"

#include <arrow/type_traits.h>

#include <optional>

#include "columnar/numeric.hpp"
#include "core/text.hpp"
#include "python/convert.hpp"
#include "python/fill.hpp"

namespace velkar_py {

using velkar_arrow::ArrowRle;
using velkar_arrow::kernels::Kernel;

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

velkar_arrow::Result<ArrowRle> combine_scalar(const ArrowRle& rle, const velkar_arrow::ArrayPtr& value, Kernel kernel,
                                              bool reflected, bool true_division) {
  const std::int64_t runs[1] = {rle.length()};
  VKA_TRY(ArrowRle spread, ArrowRle::from_runs(runs, value));
  return reflected ? combine(spread, rle, kernel, true_division) : combine(rle, spread, kernel, true_division);
}

velkar_arrow::ArrayPtr scalar_operand(nb::handle operand, const char* class_name) {
  try {
    if (!is_table_like(operand)) return scalar_from_py(operand);
  } catch (nb::python_error&) {
  }
  PyErr_SetString(PyExc_TypeError, velkar::concat("unsupported operand type: ", class_name, " and ",
                                                  python_type_name(operand).c_str())
                                       .c_str());
  throw nb::python_error();
}

}  // namespace velkar_py
