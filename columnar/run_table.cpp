#include "columnar/run_table.hpp"

namespace velkar_arrow {

namespace {

ArrayPtr int64_column(std::vector<std::int64_t> values) {
  const auto n = static_cast<std::int64_t>(values.size());
  return std::make_shared<arrow::Int64Array>(n, arrow::Buffer::FromVector(std::move(values)));
}

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> run_table(const ArrowRle& rle) {
  auto schema = arrow::schema({
      arrow::field("start", arrow::int64(), false),
      arrow::field("end", arrow::int64(), false),
      arrow::field("value", rle.data_type(), true),
  });
  auto ends = rle.ends();
  return arrow::RecordBatch::Make(std::move(schema), static_cast<std::int64_t>(rle.num_runs()),
                                  {int64_column(rle.starts()), int64_column({ends.begin(), ends.end()}), rle.values()});
}

}  // namespace velkar_arrow
