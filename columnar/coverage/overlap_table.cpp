/*
 * Builds the overlap table for keyed intervals. Input rows are grouped into keys, and the core
 * computes one plan per key holding segment ends and covering row ids. The plans are then
 * flattened into Arrow columns. A first pass counts segments and ids so that every vector is
 * reserved once. The second pass emits one output row per segment and repeats the row where its
 * key first appears. The covering ids become a large-list column built from the offsets collected
 * alongside.
 */
#include "columnar/coverage/overlap_table.hpp"

#include <arrow/array.h>
#include <arrow/type.h>

#include "columnar/values/buffers.hpp"
#include "core/overlap.hpp"

namespace velkar_arrow {

Result<BatchPtr> overlap_plan_by_key(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                     std::span<const std::int64_t> ends) {
  // grouped.ids gives each input row its key id, and the core returns plans indexed by that id, so
  // plan g belongs to the key first seen at row grouped.firsts[g].
  VKA_TRY(GroupedRows grouped, group_rows(*keys));
  VKA_TRY(velkar::KeyedPlans keyed, velkar::overlap_plan_by_key(grouped.ids, starts, ends));
  std::size_t segments = 0, total_ids = 0;
  for (const auto& plan : keyed.plans) {
    segments += plan.ends.size();
    total_ids += plan.ids.size();
  }
  velkar::Indices key_rows;
  velkar::Ends segment_starts, segment_ends;
  velkar::Vector<std::int64_t> list_offsets;
  velkar::Indices ids;
  key_rows.reserve(segments);
  segment_starts.reserve(segments);
  segment_ends.reserve(segments);
  list_offsets.reserve(segments + 1);
  ids.reserve(total_ids);
  list_offsets.push_back(0);
  for (std::size_t g = 0; g < keyed.plans.size(); ++g) {
    const velkar::OverlapPlan& plan = keyed.plans[g];
    // The segments of a key tile from 0, each starting where the previous one ended: ends {3, 7}
    // give segments [0,3) and [3,7).
    std::int64_t start = 0;
    for (std::size_t s = 0; s < plan.ends.size(); ++s) {
      key_rows.push_back(grouped.firsts[g]);
      segment_starts.push_back(start);
      segment_ends.push_back(plan.ends[s]);
      start = plan.ends[s];
      const auto covering = plan.segment_ids(s);
      ids.insert(ids.end(), covering.begin(), covering.end());
      // Offsets are running id counts: segments covered by 2 and then 1 ids give offsets 0, 2, 3,
      // so list r spans ids[offsets[r], offsets[r+1]).
      list_offsets.push_back(static_cast<std::int64_t>(ids.size()));
    }
  }
  VKA_TRY(BatchPtr key_columns, take_key_rows(keys, key_rows));
  const auto rows = static_cast<std::int64_t>(segments);
  // Row numbers are below 2^63, so their unsigned bits are the Int64 values.
  const auto id_count = static_cast<std::int64_t>(ids.size());
  auto flat_ids = std::make_shared<arrow::Int64Array>(id_count, vector_buffer(std::move(ids)));
  auto list_type = arrow::large_list(arrow::field("item", arrow::int64(), false));
  auto id_lists = std::make_shared<arrow::LargeListArray>(list_type, rows, vector_buffer(std::move(list_offsets)),
                                                          std::move(flat_ids));
  arrow::FieldVector fields = keys->schema()->fields();
  fields.push_back(arrow::field("start", arrow::int64(), false));
  fields.push_back(arrow::field("end", arrow::int64(), false));
  fields.push_back(arrow::field("ids", list_type, false));
  std::vector<std::shared_ptr<arrow::Array>> columns = key_columns->columns();
  columns.push_back(int64_array_of(std::move(segment_starts)));
  columns.push_back(int64_array_of(std::move(segment_ends)));
  columns.push_back(std::move(id_lists));
  BatchPtr out = arrow::RecordBatch::Make(arrow::schema(std::move(fields)), rows, std::move(columns));
  // Validate checks the assembled batch, such as list offsets against the id count and column
  // lengths against rows, and a failure propagates as an Arrow error.
  VKA_CHECK(out->Validate());
  return out;
}

}  // namespace velkar_arrow
