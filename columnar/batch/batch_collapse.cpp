/*
 * Collapses a batch onto some of its key columns by projecting the key table onto `keep` and
 * grouping its rows. Each group's sequences are folded in parallel: the first goes through merge,
 * then each further one is combined by zip_with, both sides padded with the type's default fill.
 * The output keys are each group's first row of the projected table.
 */
#include "columnar/batch/collapse.hpp"

#include <arrow/type.h>

#include "columnar/batch/batch.hpp"
#include "columnar/combine/combine.hpp"
#include "columnar/errors/verbatim.hpp"
#include "columnar/rle/merge.hpp"
#include "core/rows.hpp"

namespace velkar_arrow {

Result<ArrowRleBatch> collapse(const ArrowRleBatch& batch, const std::vector<std::string>& keep,
                               const BinaryFunction& kernel) {
  VKA_TRY(const std::vector<int> indices, key_column_indices(*batch.key_schema(), keep));
  arrow::FieldVector fields;
  std::vector<ArrayPtr> columns;
  for (const int index : indices) {
    fields.push_back(batch.key_schema()->field(index));
    columns.push_back(batch.keys()->column(index));
  }
  // An empty `keep` would leave the key table without columns, so it is rejected once the names
  // resolve.
  if (fields.empty()) {
    return std::unexpected(Error(verbatim_error(arrow::StatusCode::Invalid, "a key table needs at least one column")));
  }
  BatchPtr projected = arrow::RecordBatch::Make(arrow::schema(fields), batch.keys()->num_rows(), std::move(columns));
  VKA_TRY(GroupedRows grouped, group_rows(*projected));
  // The g-th list of rows pairs with grouped.firsts[g] when the key table is taken below.
  const std::vector<velkar::Indices> groups = velkar::group_by_key(grouped.ids).second;

  VKA_TRY(const ArrayPtr fill, default_fill(batch.data_type()));
  VKA_TRY(auto results, per_key_results<ArrowRle>(groups.size(), [&](std::size_t g) -> Result<ArrowRle> {
            // Every group holds at least one row, so front() exists.
            VKA_TRY(ArrowRle folded, merge(batch.rle_at(groups[g].front())));
            for (std::size_t i = 1; i < groups[g].size(); ++i) {
              VKA_TRY(folded, zip_with(folded, batch.rle_at(groups[g][i]), fill, fill, kernel));
            }
            return folded;
          }));
  VKA_TRY(BatchPtr key_table, take_key_rows(projected, grouped.firsts));
  // The value type comes from the first result, since the kernel may change it; from_rles
  // validates the collapsed batch again.
  return ArrowRleBatch::from_rles(std::move(key_table), results,
                                  results.empty() ? batch.data_type() : results.front().data_type());
}

}  // namespace velkar_arrow
