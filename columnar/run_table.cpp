/*
 * Turns a sequence into a record batch with one row per run: its start, its end and its value,
 * with the values array reused as the value column.
 */
#include "columnar/run_table.hpp"

#include "columnar/buffers.hpp"

namespace velkar_arrow {

Result<std::shared_ptr<arrow::RecordBatch>> run_table(const ArrowRle& rle) {
  auto schema = arrow::schema({
      arrow::field("start", arrow::int64(), false),
      arrow::field("end", arrow::int64(), false),
      arrow::field("value", rle.data_type(), true),
  });
  auto ends = rle.ends();
  return arrow::RecordBatch::Make(
      std::move(schema), static_cast<std::int64_t>(rle.num_runs()),
      {int64_array_of(rle.starts()), int64_array_of({ends.begin(), ends.end()}), rle.values()});
}

}  // namespace velkar_arrow
