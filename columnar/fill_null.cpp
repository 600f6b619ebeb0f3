/*
 * Replaces nulls in a run-length column's values with a single fill value that has been checked
 * against the column's type.
 */
#include <arrow/compute/api_scalar.h>
#include <arrow/datum.h>
#include <arrow/scalar.h>

#include "columnar/combine.hpp"

namespace velkar_arrow {

Result<ArrowRle> ArrowRle::fill_null(const ArrayPtr& value) const {
  VKA_CHECK(check_fill(value, data_type()));
  if (values_->null_count() == 0) return *this;
  VKA_TRY(auto is_null, arrow::compute::IsNull(values_));
  VKA_TRY(auto replacement, value->GetScalar(0));
  VKA_TRY(auto filled, arrow::compute::IfElse(is_null, replacement, values_));
  // Filling can make neighbouring runs equal, such as a null run next to a run of the fill value,
  // so merge joins them.
  return ArrowRle(ends_, filled.make_array()).merge();
}

}  // namespace velkar_arrow
