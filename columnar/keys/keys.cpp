#include "columnar/keys/keys.hpp"

#include <arrow/array.h>
#include <arrow/array/util.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/exec.h>
#include <arrow/compute/row/grouper.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include <algorithm>
#include <limits>

#include "columnar/errors/verbatim.hpp"
#include "columnar/keys/text_groups.hpp"
#include "columnar/types/cast.hpp"
#include "columnar/types/type_name.hpp"
#include "columnar/values/take.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"

namespace velkar_arrow {

namespace {

constexpr std::uint64_t kUnseen = std::numeric_limits<std::uint64_t>::max();

// A dictionary column's values. Arrow's cast cannot decode dictionaries of
// view types (the strings of polars categoricals), so their dictionary is
// first cast to the plain layout.
Result<arrow::Datum> decoded(const std::shared_ptr<arrow::Array>& column) {
  const auto& dictionary = static_cast<const arrow::DictionaryArray&>(*column);
  std::shared_ptr<arrow::Array> values = dictionary.dictionary();
  if (values->type_id() == arrow::Type::STRING_VIEW || values->type_id() == arrow::Type::BINARY_VIEW) {
    const auto plain = values->type_id() == arrow::Type::STRING_VIEW ? arrow::utf8() : arrow::binary();
    VKA_TRY(values, arrow::compute::Cast(*values, plain));
  }
  VKA_TRY(auto plain_dictionary,
          arrow::DictionaryArray::FromArrays(arrow::dictionary(dictionary.indices()->type(), values->type()),
                                             dictionary.indices(), values));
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
    if (arrow::is_nested(column->type_id())) {
      return std::unexpected(
          Error(verbatim_error(arrow::StatusCode::TypeError,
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

// What a column holds, for deciding whether given key values may be cast to
// a key column: a list of Python ints (Int64) addresses an Int32 column, but
// cast to a Utf8 column it would only match keys such as "1".
enum class ValueKind { Null, Boolean, Number, Text, Bytes, Moment, TimeOfDay, Duration, Other };

ValueKind kind_of(const arrow::DataType& type) {
  using arrow::Type;
  const Type::type id = type.id();
  if (id == Type::DICTIONARY) return kind_of(*static_cast<const arrow::DictionaryType&>(type).value_type());
  if (arrow::is_integer(id) || arrow::is_floating(id) || arrow::is_decimal(id)) return ValueKind::Number;
  switch (id) {
    case Type::NA: return ValueKind::Null;
    case Type::BOOL: return ValueKind::Boolean;
    case Type::STRING:
    case Type::LARGE_STRING:
    case Type::STRING_VIEW: return ValueKind::Text;
    case Type::BINARY:
    case Type::LARGE_BINARY:
    case Type::BINARY_VIEW:
    case Type::FIXED_SIZE_BINARY: return ValueKind::Bytes;
    case Type::DATE32:
    case Type::DATE64:
    case Type::TIMESTAMP: return ValueKind::Moment;
    case Type::TIME32:
    case Type::TIME64: return ValueKind::TimeOfDay;
    case Type::DURATION: return ValueKind::Duration;
    default: return ValueKind::Other;
  }
}

// A key table names each of its columns once.
Status check_key_names(const arrow::Schema& schema) {
  // The schema's name lookup finds no single column for a repeated name.
  for (const auto& field : schema.fields()) {
    if (schema.GetFieldIndex(field->name()) < 0) return std::unexpected(Error(RepeatedKeyColumn{field->name()}));
  }
  return {};
}

}  // namespace

Result<std::vector<int>> key_column_indices(const arrow::Schema& schema, const std::vector<std::string>& names) {
  std::vector<int> indices;
  indices.reserve(names.size());
  for (const auto& name : names) {
    const int index = schema.GetFieldIndex(name);
    if (index < 0) return std::unexpected(Error(UnknownKeyColumn{name}));
    indices.push_back(index);
  }
  return indices;
}

Result<std::vector<std::string>> key_columns_without(const arrow::Schema& schema,
                                                     const std::vector<std::string>& dropped) {
  VKA_CHECK(key_column_indices(schema, dropped));
  std::vector<std::string> kept;
  for (const auto& field : schema.fields()) {
    if (std::find(dropped.begin(), dropped.end(), field->name()) == dropped.end()) kept.push_back(field->name());
  }
  return kept;
}

Status check_key_type(const arrow::Field& key, const std::shared_ptr<arrow::DataType>& given) {
  const ValueKind have = kind_of(*given);
  if (have == ValueKind::Null || given->Equals(*key.type())) return {};
  if (have != ValueKind::Other && have == kind_of(*key.type())) return {};
  return std::unexpected(Error(KeyColumnType{key.name(), key.type(), given}));
}

Result<BatchPtr> keys_like(const std::shared_ptr<arrow::Schema>& schema, const arrow::RecordBatch& given,
                           bool by_name) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(schema->num_fields());
  for (const auto& field : schema->fields()) {
    int index = 0;
    if (by_name) {
      const std::vector<int> found = given.schema()->GetAllFieldIndices(field->name());
      if (found.empty()) return std::unexpected(Error(MissingKeyColumn{field->name()}));
      if (found.size() > 1) return std::unexpected(Error(RepeatedKeyColumn{field->name()}));
      index = found.front();
    } else if (given.num_columns() == 0) {
      return std::unexpected(Error(MissingKeyColumn{field->name()}));
    }
    std::shared_ptr<arrow::Array> column = given.column(index);
    if (!column->type()->Equals(*field->type())) {
      // An empty column holds no value of the wrong kind (an empty list
      // arrives as some default type).
      if (column->length() > 0) VKA_CHECK(check_key_type(*field, column->type()));
      if (column->length() == 0) {
        VKA_TRY(column, arrow::MakeEmptyArray(field->type()));
      } else {
        VKA_TRY(column, cast_exact(column, field->type()));
      }
    }
    columns.push_back(std::move(column));
  }
  auto out = arrow::RecordBatch::Make(schema, given.num_rows(), std::move(columns));
  VKA_CHECK(out->Validate());
  return out;
}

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
  if (!tables.empty()) VKA_CHECK(check_key_names(*tables.front()->schema()));
  std::size_t n = 0;
  for (const auto* table : tables) n += static_cast<std::size_t>(table->num_rows());
  GroupedRows out{velkar::Indices(n), {}};
  // Without key columns every row holds the same (empty) key.
  if (tables.empty() || tables.front()->num_columns() == 0) {
    std::fill(out.ids.begin(), out.ids.end(), 0);
    if (n > 0) out.firsts.push_back(0);
    return out;
  }
  if (groups_as_text(*tables.front())) {
    if (auto grouped = group_text_rows(tables)) return std::move(*grouped);
  }
  std::vector<arrow::compute::ExecBatch> inputs;
  for (const auto* table : tables) {
    VKA_TRY(auto input, grouper_input(*table));
    inputs.push_back(std::move(input));
  }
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
  constexpr std::int64_t kChunkRows = std::int64_t{1} << 18;
  std::vector<Chunk> chunks;
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    for (std::int64_t offset = 0; offset < inputs[t].length; offset += kChunkRows) {
      chunks.push_back({t, offset, std::min(kChunkRows, inputs[t].length - offset), nullptr, {}});
    }
  }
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

  VKA_TRY(auto grouper, arrow::compute::Grouper::Make(types));
  // Grouper ids are renumbered by first appearance, which the grouper's own
  // numbering need not follow.
  std::vector<std::uint64_t> number;
  std::size_t row = 0;
  for (const Chunk& chunk : chunks) {
    VKA_TRY(arrow::Datum global, grouper->Consume(arrow::compute::ExecSpan(chunk.uniques)));
    const auto global_of_local = global.array_as<arrow::UInt32Array>();
    number.resize(grouper->num_groups(), kUnseen);
    for (std::int64_t i = 0; i < chunk.length; ++i, ++row) {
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

namespace {

// key_positions through Arrow's grouper: the stored rows are grouped, then
// each asked row is looked up among them.
Result<std::vector<std::optional<std::uint64_t>>> looked_up(const arrow::RecordBatch& keys,
                                                            const arrow::RecordBatch& asked) {
  std::vector<std::optional<std::uint64_t>> out(static_cast<std::size_t>(asked.num_rows()));
  VKA_TRY(auto stored, grouper_input(keys));
  VKA_TRY(auto wanted, grouper_input(asked));
  VKA_TRY(auto grouper, arrow::compute::Grouper::Make(key_types(stored)));
  VKA_TRY(arrow::Datum stored_ids, grouper->Consume(arrow::compute::ExecSpan(stored)));
  const auto row_of_group = stored_ids.array_as<arrow::UInt32Array>();
  // Group id -> stored row (rows are distinct, so each group has one).
  std::vector<std::uint64_t> row_of(grouper->num_groups());
  for (std::int64_t row = 0; row < keys.num_rows(); ++row) row_of[row_of_group->Value(row)] = row;
  VKA_TRY(arrow::Datum found, grouper->Lookup(arrow::compute::ExecSpan(wanted)));
  const auto found_ids = found.array_as<arrow::UInt32Array>();
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto k = static_cast<std::int64_t>(i);
    if (found_ids->IsValid(k)) out[i] = row_of[found_ids->Value(k)];
  }
  return out;
}

}  // namespace

Result<std::vector<std::optional<std::uint64_t>>> key_positions(const arrow::RecordBatch& keys,
                                                                const arrow::RecordBatch& asked) {
  VKA_CHECK(check_key_schema(*keys.schema(), *asked.schema()));
  const auto n = static_cast<std::size_t>(asked.num_rows());
  if (keys.num_columns() == 0) {
    std::vector<std::optional<std::uint64_t>> out(n);
    if (keys.num_rows() > 0) std::fill(out.begin(), out.end(), std::uint64_t{0});
    return out;
  }
  // Many rows naming a few texts (windows and their chromosomes): the rows
  // are grouped by the text grouping, which is much faster than Arrow's
  // lookup per row, and only their distinct texts are looked up.
  constexpr std::size_t kGroupFirst = 4096;
  if (n >= kGroupFirst && groups_as_text(asked)) {
    if (std::optional<GroupedRows> grouped = group_text_rows({&asked})) {
      VKA_TRY(ArrayPtr texts, take_indices(asked.column(0), grouped->firsts));
      const auto distinct =
          arrow::RecordBatch::Make(asked.schema(), static_cast<std::int64_t>(grouped->firsts.size()), {texts});
      VKA_TRY(auto found, looked_up(keys, *distinct));
      std::vector<std::optional<std::uint64_t>> out(n);
      for (std::size_t i = 0; i < n; ++i) out[i] = found[grouped->ids[i]];
      return out;
    }
  }
  return looked_up(keys, asked);
}

Result<BatchPtr> take_key_rows(const BatchPtr& keys, std::span<const std::uint64_t> rows) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(keys->num_columns());
  for (const auto& column : keys->columns()) {
    VKA_TRY(auto taken, take_indices(column, rows));
    columns.push_back(std::move(taken));
  }
  return arrow::RecordBatch::Make(keys->schema(), static_cast<std::int64_t>(rows.size()), std::move(columns));
}

BatchPtr single_key_column(const std::string& name, const std::shared_ptr<arrow::Array>& array) {
  auto field = arrow::field(name, array->type(), array->null_count() > 0);
  return arrow::RecordBatch::Make(arrow::schema({field}), array->length(), {array});
}

}  // namespace velkar_arrow
