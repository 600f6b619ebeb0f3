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

#include "columnar/errors/error.hpp"
#include "core/vector.hpp"

namespace velkar_arrow {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

// Same number of columns with byte-identical names and equal types, in the
// same order; nullability and metadata are not compared.
Status check_key_schema(const arrow::Schema& a, const arrow::Schema& b);

// The positions of the key columns `names`, in the order given.
Result<std::vector<int>> key_column_indices(const arrow::Schema& schema, const std::vector<std::string>& names);

// The names of the key columns not in `dropped`, in key order; every dropped
// name must be a key column.
Result<std::vector<std::string>> key_columns_without(const arrow::Schema& schema,
                                                     const std::vector<std::string>& dropped);

// `given` as a table of exactly the key schema `schema`: for each key column,
// the column of `given` with its name (or, when not `by_name`, the first
// column), cast to the key column's type. Extra columns are ignored.
Result<BatchPtr> keys_like(const std::shared_ptr<arrow::Schema>& schema, const arrow::RecordBatch& given, bool by_name);

// Values of type `given` may address the key column `key` when both hold
// the same kind of value (numbers, text, bytes, dates and times, ...) or
// `given` holds only nulls; other pairs would cast into values that match
// no key.
Status check_key_type(const arrow::Field& key, const std::shared_ptr<arrow::DataType>& given);

// Every row's key id, the distinct rows being numbered 0, 1, ... in order of
// first appearance, and the row where each id first appears. Every table
// whose rows become keys passes here, so here a table naming a column twice
// is refused.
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
