// Whole-sequence reductions of every key of a batch, as one table.
#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>

#include "columnar/batch/batch.hpp"
#include "columnar/slices/reduce.hpp"

namespace velkar_arrow {

Result<BatchPtr> reduce(const ArrowRleBatch& batch, Aggregation agg) {
  // Each key's runs are read in place, keys in parallel. A failure (a value
  // type with no such reduction, a null) is the batch's, reported without a
  // key, as a reduction of one sequence reports it.
  VKA_TRY(auto parts, per_key_results<ArrayPtr>(
                          batch.num_keys(),
                          [&](std::size_t i) {
                            return reduce_runs(batch.ends_of(i), batch.values(),
                                               static_cast<std::int64_t>(batch.offsets()[i]), agg);
                          },
                          KeyInErrors::Omitted));
  ArrayPtr column;
  if (parts.empty()) {
    VKA_TRY(column, arrow::MakeEmptyArray(arrow::float64()));
  } else {
    VKA_TRY(column, arrow::Concatenate(parts));
  }
  arrow::FieldVector fields = batch.key_schema()->fields();
  fields.push_back(arrow::field(std::string(aggregation_name(agg.kind)), column->type(), true));
  std::vector<ArrayPtr> columns = batch.keys()->columns();
  columns.push_back(std::move(column));
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields)), batch.keys()->num_rows(), std::move(columns));
}

}  // namespace velkar_arrow
