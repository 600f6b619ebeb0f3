/*
 * Replaces the nulls among a sequence's run values with one fill value, then merges the runs.
 */
#include <arrow/compute/api_scalar.h>
#include <arrow/datum.h>
#include <arrow/scalar.h>

#include "columnar/combine/combine.hpp"
#include "columnar/rle/merge.hpp"
#include "columnar/transform/transform.hpp"

namespace velkar_arrow {

Result<ArrowRle> fill_null(const ArrowRle& rle, const ArrayPtr& value) {
  VKA_CHECK(check_fill(value, rle.data_type()));
  // Without nulls the input comes back unchanged.
  if (rle.values()->null_count() == 0) return rle;
  VKA_TRY(auto is_null, arrow::compute::IsNull(rle.values()));
  VKA_TRY(auto replacement, value->GetScalar(0));
  VKA_TRY(auto filled, arrow::compute::IfElse(is_null, replacement, rle.values()));
  // Filling can make neighbouring runs equal, such as a null run beside a run already holding the
  // fill value.
  return merge(rle.with_values(filled.make_array()));
}

}  // namespace velkar_arrow
