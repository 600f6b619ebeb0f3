// Key tables: record batches whose rows name sequences (for example a
// chromosome column and a strand column). Two rows are the same key exactly
// when every column holds equal values, nulls equal to nulls; Arrow's
// grouper decides that on whole encoded rows, never column by column.
#pragma once

#include <arrow/record_batch.h>
#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "columnar/error.hpp"
#include "core/vector.hpp"

namespace velkar_arrow {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

// Same number of columns with byte-identical names and equal types, in the
// same order; nullability and metadata are not compared.
Status check_key_schema(const arrow::Schema& a, const arrow::Schema& b);

// Every row's key id, the distinct rows being numbered 0, 1, ... in order of
// first appearance, and the row where each id first appears.
struct GroupedRows {
  velkar::Indices ids;
  velkar::Indices firsts;
};

Result<GroupedRows> group_rows(const arrow::RecordBatch& keys);
// The same over the rows of several tables of one key schema taken one
// after the other: row numbers count on from one table to the next.
Result<GroupedRows> group_rows(const std::vector<const arrow::RecordBatch*>& tables);

// For each row of `asked`, the row of `keys` holding the same key, or none.
// The rows of `keys` must be distinct.
Result<std::vector<std::optional<std::uint64_t>>> key_positions(const arrow::RecordBatch& keys,
                                                                const arrow::RecordBatch& asked);

// The rows of `keys` at `rows`, with the same schema.
Result<BatchPtr> take_key_rows(const BatchPtr& keys, std::span<const std::uint64_t> rows);

// One key column `name` holding `array`; the field is nullable exactly when
// the array holds a null.
BatchPtr single_key_column(const std::string& name, const std::shared_ptr<arrow::Array>& array);

}  // namespace velkar_arrow
