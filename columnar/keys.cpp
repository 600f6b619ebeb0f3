/*
 * Groups the rows of key tables into numbered keys and locates asked key rows among stored ones,
 * using Arrow's row grouper. Each key column is first turned into grouper input: nested types are
 * refused, and dictionary columns are decoded to their values, so batches with different
 * dictionaries still compare by value. group_rows hashes fixed-size chunks in parallel. It then
 * feeds each chunk's distinct rows, in chunk order, to one more grouper, which numbers keys by
 * first appearance across all tables. key_positions groups the stored rows and looks the asked
 * rows up in that grouper.
 */
#include "columnar/keys.hpp"

#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/exec.h>
#include <arrow/compute/row/grouper.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include <algorithm>
#include <limits>

#include "columnar/take.hpp"
#include "columnar/type_name.hpp"
#include "columnar/verbatim.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace velkar_arrow {

namespace {

// Marks a global group that has not been numbered yet. Numbers are taken from firsts.size(), which
// stays far below this value.
constexpr std::uint64_t kUnseen = std::numeric_limits<std::uint64_t>::max();

// A dictionary column's values. Arrow's cast cannot decode dictionaries of
// view types (the strings of polars categoricals), so their dictionary is
// first cast to the plain layout.
Result<arrow::Datum> decoded(const std::shared_ptr<arrow::Array>& column) {
  // Only DICTIONARY columns reach this function, so the downcast holds.
  const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*column);
  std::shared_ptr<arrow::Array> values = dictionary.dictionary();
  if (values->type_id() == arrow::Type::STRING_VIEW || values->type_id() == arrow::Type::BINARY_VIEW) {
    const auto plain = values->type_id() == arrow::Type::STRING_VIEW ? arrow::utf8() : arrow::binary();
    VKA_TRY(values, arrow::compute::Cast(*values, plain));
  }
  // Rebuilds the dictionary array with the same indices over the plain-layout values, so that the
  // following cast can decode it.
  VKA_TRY(auto plain_dictionary,
          arrow::DictionaryArray::FromArrays(arrow::dictionary(dictionary.indices()->type(), values->type()),
                                             dictionary.indices(), values));
  // Casting a dictionary to its value type expands each index into its value: indices [1, 0, 1]
  // over ["a", "b"] give ["b", "a", "b"].
  VKA_TRY(arrow::Datum out, arrow::compute::Cast(arrow::Datum(plain_dictionary), values->type()));
  return out;
}

// The grouper works on dictionary indices and rejects batches whose
// dictionaries differ, so dictionary columns are compared by their values.
Result<arrow::compute::ExecBatch> grouper_input(const arrow::RecordBatch& keys) {
  std::vector<arrow::Datum> columns;
  columns.reserve(keys.num_columns());
  for (int c = 0; c < keys.num_columns(); ++c) {
    const auto& column = keys.column(c);
    // Nested columns are refused before the grouper sees them, with a message shown verbatim that
    // names the column and its type.
    if (arrow::is_nested(column->type_id())) {
      return std::unexpected(Error(verbatim_error(arrow::StatusCode::TypeError,
          velkar::concat("key column ", keys.schema()->field(c)->name(), " has the nested type ",
                         type_name(*column->type()), ", which cannot serve as a key"))));
    }
    if (column->type_id() == arrow::Type::DICTIONARY) {
      VKA_TRY(arrow::Datum values, decoded(column));
      columns.push_back(std::move(values));
    } else {
      columns.emplace_back(column);
    }
  }
  return arrow::compute::ExecBatch(std::move(columns), keys.num_rows());
}

std::vector<arrow::TypeHolder> key_types(const arrow::compute::ExecBatch& batch) {
  std::vector<arrow::TypeHolder> types;
  for (const auto& column : batch.values) types.emplace_back(column.type());
  return types;
}

}  // namespace

Status check_key_schema(const arrow::Schema& a, const arrow::Schema& b) {
  if (a.num_fields() != b.num_fields()) return std::unexpected(KeySchemaMismatch{});
  for (int i = 0; i < a.num_fields(); ++i) {
    if (a.field(i)->name() != b.field(i)->name() || !a.field(i)->type()->Equals(*b.field(i)->type())) {
      return std::unexpected(KeySchemaMismatch{});
    }
  }
  return {};
}

Result<GroupedRows> group_rows(const arrow::RecordBatch& keys) { return group_rows({&keys}); }

Result<GroupedRows> group_rows(const std::vector<const arrow::RecordBatch*>& tables) {
  std::size_t n = 0;
  // The rows of all tables are counted one after the other, so ids and firsts index into their
  // concatenation.
  for (const auto* table : tables) n += static_cast<std::size_t>(table->num_rows());
  GroupedRows out{velkar::Indices(n), {}};
  // Without key columns every row holds the same (empty) key.
  if (tables.empty() || tables.front()->num_columns() == 0) {
    std::fill(out.ids.begin(), out.ids.end(), 0);
    if (n > 0) out.firsts.push_back(0);
    return out;
  }
  std::vector<arrow::compute::ExecBatch> inputs;
  for (const auto* table : tables) {
    VKA_TRY(auto input, grouper_input(*table));
    inputs.push_back(std::move(input));
  }
  // Types come from the first table only, so the other tables must share its key schema.
  const std::vector<arrow::TypeHolder> types = key_types(inputs.front());

  // Hashing whole rows is the costly part: chunks of rows are grouped in
  // parallel, each by its own grouper, and their distinct keys are then
  // grouped once more to number them across chunks.
  struct Chunk {
    std::size_t input;
    std::int64_t offset, length;
    std::shared_ptr<arrow::UInt32Array> local_ids;
    arrow::compute::ExecBatch uniques;
  };
  // Each chunk holds 2^18 = 262144 rows, and chunks never cross tables: a table of 600000 rows
  // gives chunks of 262144, 262144 and 75856 rows.
  constexpr std::int64_t kChunkRows = std::int64_t{1} << 18;
  std::vector<Chunk> chunks;
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    for (std::int64_t offset = 0; offset < inputs[t].length; offset += kChunkRows) {
      chunks.push_back({t, offset, std::min(kChunkRows, inputs[t].length - offset), nullptr, {}});
    }
  }
  // Each task writes only its own chunk, so the parallel loop needs no locking. local_ids number
  // the rows within the chunk, and uniques holds one row per local id.
  VKA_CHECK(velkar::parallel_try<Error>(chunks.size(), 1, [&](std::size_t first, std::size_t last) -> Status {
    for (std::size_t c = first; c < last; ++c) {
      Chunk& chunk = chunks[c];
      VKA_TRY(auto grouper, arrow::compute::Grouper::Make(types));
      VKA_TRY(arrow::Datum ids,
              grouper->Consume(arrow::compute::ExecSpan(inputs[chunk.input]), chunk.offset, chunk.length));
      chunk.local_ids = ids.array_as<arrow::UInt32Array>();
      VKA_TRY(chunk.uniques, grouper->GetUniques());
    }
    return {};
  }));

  // This single grouper is fed chunk by chunk in order, so first appearance follows input order.
  VKA_TRY(auto grouper, arrow::compute::Grouper::Make(types));
  // Grouper ids are renumbered by first appearance, which the grouper's own
  // numbering need not follow.
  std::vector<std::uint64_t> number;
  std::size_t row = 0;
  for (const Chunk& chunk : chunks) {
    // Consuming a chunk's uniques maps each local id to a global group, and a key seen in an
    // earlier chunk keeps its earlier group.
    VKA_TRY(arrow::Datum global, grouper->Consume(arrow::compute::ExecSpan(chunk.uniques)));
    const auto global_of_local = global.array_as<arrow::UInt32Array>();
    // number grows as new global groups appear, and the new entries start as unseen.
    number.resize(grouper->num_groups(), kUnseen);
    for (std::int64_t i = 0; i < chunk.length; ++i, ++row) {
      // Each row maps from local id to global group to first-appearance number. The first row
      // reaching an unseen group fixes its number, so keys B, A, B get ids 0, 1, 0 and firsts 0,
      // 1.
      std::uint64_t& id = number[global_of_local->Value(chunk.local_ids->Value(i))];
      if (id == kUnseen) {
        id = out.firsts.size();
        out.firsts.push_back(row);
      }
      out.ids[row] = id;
    }
  }
  return out;
}

Result<std::vector<std::optional<std::uint64_t>>> key_positions(const arrow::RecordBatch& keys,
                                                                const arrow::RecordBatch& asked) {
  VKA_CHECK(check_key_schema(*keys.schema(), *asked.schema()));
  const auto n = static_cast<std::size_t>(asked.num_rows());
  std::vector<std::optional<std::uint64_t>> out(n);
  // With no key columns every stored row is the same empty key. Each asked row then maps to row 0
  // when a stored row exists, and to none otherwise.
  if (keys.num_columns() == 0) {
    if (keys.num_rows() > 0) std::fill(out.begin(), out.end(), std::uint64_t{0});
    return out;
  }
  VKA_TRY(auto stored, grouper_input(keys));
  VKA_TRY(auto wanted, grouper_input(asked));
  VKA_TRY(auto grouper, arrow::compute::Grouper::Make(key_types(stored)));
  VKA_TRY(arrow::Datum stored_ids, grouper->Consume(arrow::compute::ExecSpan(stored)));
  const auto row_of_group = stored_ids.array_as<arrow::UInt32Array>();
  // Group id -> stored row (rows are distinct, so each group has one).
  std::vector<std::uint64_t> row_of(grouper->num_groups());
  // Stored rows must be distinct. A repeated key would leave its group pointing at the last of its
  // rows.
  for (std::int64_t row = 0; row < keys.num_rows(); ++row) row_of[row_of_group->Value(row)] = row;
  // Lookup adds no groups: an asked key absent from the stored rows comes back null, which leaves
  // its output empty.
  VKA_TRY(arrow::Datum found, grouper->Lookup(arrow::compute::ExecSpan(wanted)));
  const auto found_ids = found.array_as<arrow::UInt32Array>();
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<std::int64_t>(i);
    if (found_ids->IsValid(k)) out[i] = row_of[found_ids->Value(k)];
  }
  return out;
}

Result<BatchPtr> take_key_rows(const BatchPtr& keys, std::span<const std::uint64_t> rows) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(keys->num_columns());
  for (const auto& column : keys->columns()) {
    VKA_TRY(auto taken, take_indices(column, rows));
    columns.push_back(std::move(taken));
  }
  // The row count comes from rows, so an empty span gives an empty batch with the same schema.
  return arrow::RecordBatch::Make(keys->schema(), static_cast<std::int64_t>(rows.size()), std::move(columns));
}

BatchPtr single_key_column(const std::string& name, const std::shared_ptr<arrow::Array>& array) {
  auto field = arrow::field(name, array->type(), array->null_count() > 0);
  return arrow::RecordBatch::Make(arrow::schema({field}), array->length(), {array});
}

}  // namespace velkar_arrow
