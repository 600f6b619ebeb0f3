/*
 * Builds run tables as record batches. For one sequence, there is a row per run with its start,
 * end and value. For a keyed batch, each run's row is prefixed by its key's columns, gathered
 * through a per-run key index.
 */
#include "columnar/rle/run_table.hpp"

#include <span>

#include "columnar/batch/batch.hpp"
#include "columnar/values/buffers.hpp"
#include "core/vector.hpp"

namespace velkar_arrow {

Result<std::shared_ptr<arrow::RecordBatch>> run_table(const ArrowRle& rle) {
  auto schema = arrow::schema({
      arrow::field("start", arrow::int64(), false),
      arrow::field("end", arrow::int64(), false),
      arrow::field("value", rle.data_type(), true),
  });
  // The ends are copied into an owned vector to become the end column.
  auto ends = rle.ends();
  return arrow::RecordBatch::Make(
      std::move(schema), static_cast<std::int64_t>(rle.num_runs()),
      {int64_array_of(rle.starts()), int64_array_of({ends.begin(), ends.end()}), rle.values()});
}

Result<std::shared_ptr<arrow::RecordBatch>> run_table(const ArrowRleBatch& batch) {
  const std::span<const std::int64_t> ends = batch.ends();
  const std::span<const std::uint64_t> offsets = batch.offsets();
  velkar::Indices key_rows(ends.size());
  velkar::Ends starts(ends.size());
  for (std::size_t i = 0; i < batch.num_keys(); ++i) {
    // Each key's ends are local to that key, so starts restart at 0; a key with ends 3, 5 gives
    // starts 0, 3.
    std::int64_t start = 0;
    for (std::size_t r = offsets[i]; r < offsets[i + 1]; ++r) {
      // This records the key owning run r, so take_key_rows repeats each key's row once per run of
      // that key.
      key_rows[r] = i;
      starts[r] = start;
      start = ends[r];
    }
  }
  VKA_TRY(BatchPtr key_columns, take_key_rows(batch.keys(), key_rows));
  arrow::FieldVector fields = batch.key_schema()->fields();
  fields.push_back(arrow::field("start", arrow::int64(), false));
  fields.push_back(arrow::field("end", arrow::int64(), false));
  fields.push_back(arrow::field("value", batch.data_type(), true));
  std::vector<ArrayPtr> columns = key_columns->columns();
  columns.push_back(int64_array_of(std::move(starts)));
  columns.push_back(int64_array_of(velkar::Ends(ends.begin(), ends.end())));
  columns.push_back(batch.values());
  // The row count is the total number of runs over all keys, not the number of keys.
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields)), static_cast<std::int64_t>(ends.size()),
                                  std::move(columns));
}

}  // namespace velkar_arrow
