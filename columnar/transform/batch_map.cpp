/*
 * Applies one sequence transform to every key of a batch: per_key_results runs it for each key's
 * sequence, and assemble joins the results under the batch's keys.
 */
#include "columnar/batch/batch.hpp"
#include "columnar/transform/transform.hpp"

namespace velkar_arrow {

Result<ArrowRleBatch> map_rles(const ArrowRleBatch& batch, const RleFunction& f) {
  VKA_TRY(auto results, per_key_results<ArrowRle>(batch.num_keys(), [&](std::size_t i) { return f(batch.rle_at(i)); }));
  // assemble is given the input batch's data type, not a type taken from the results.
  return assemble(batch.keys(), results, batch.data_type());
}

Result<ArrowRleBatch> fill_null(const ArrowRleBatch& batch, const ArrayPtr& value) {
  return map_rles(batch, [&](const ArrowRle& rle) { return fill_null(rle, value); });
}

Result<ArrowRleBatch> shift(const ArrowRleBatch& batch, std::int64_t distance, const ArrayPtr& fill) {
  return map_rles(batch, [&](const ArrowRle& rle) { return shift(rle, distance, fill); });
}

Result<ArrowRleBatch> reversed(const ArrowRleBatch& batch) {
  return map_rles(batch, [](const ArrowRle& rle) { return reversed(rle); });
}

}  // namespace velkar_arrow
