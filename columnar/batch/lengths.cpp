#include "columnar/batch/lengths.hpp"

#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include <algorithm>

#include "columnar/combine/combine.hpp"
#include "columnar/keys/key_text.hpp"
#include "columnar/types/cast.hpp"
#include "columnar/values/buffers.hpp"
#include "columnar/values/identity.hpp"

namespace velkar_arrow {

namespace {

// Where an output key comes from: a key of the batch (its position there),
// or a row of the lengths table that no key of the batch matches.
struct Source {
  bool added;
  std::uint64_t index;
};

enum class KeyOrder { BatchFirst, ByLengths };

// For each row of `keys` (every key column), the row of `lengths` giving its
// length; a key without one fails, named.
Result<velkar::Indices> rows_of(const KeyLengths& lengths, const arrow::RecordBatch& keys) {
  std::vector<std::string> names;
  for (const auto& field : lengths.keys->schema()->fields()) names.push_back(field->name());
  VKA_TRY(std::vector<int> columns, key_column_indices(*keys.schema(), names));
  VKA_TRY(BatchPtr selected, keys.SelectColumns(columns));
  VKA_TRY(auto found, key_positions(*lengths.keys, *selected));
  velkar::Indices rows(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!found[i]) return std::unexpected(Error(NoLength{key_text(keys, static_cast<std::int64_t>(i))}));
    rows[i] = *found[i];
  }
  return rows;
}

// The value `type` pads with in operators, else null.
Result<ArrayPtr> pad_value(const TypePtr& type) {
  VKA_TRY(ArrayPtr zero, default_fill(type));
  if (zero) return zero;
  return lift(arrow::MakeArrayOfNull(type, 1));
}

Result<ArrowRle> extended(const ArrowRle& rle, std::int64_t length, const ArrayPtr& pad) {
  if (length < rle.length()) return std::unexpected(Error(velkar::LengthTooShort{length, rle.length()}));
  if (length == rle.length()) return rle;
  velkar::Ends ends(rle.ends().begin(), rle.ends().end());
  // A last run holding the pad value grows; otherwise one run is added.
  if (!ends.empty()) {
    const auto last = static_cast<std::int64_t>(ends.size()) - 1;
    VKA_TRY(Mask same, identical_pairs(*rle.values()->Slice(last, 1), *pad));
    if (same.front()) {
      ends.back() = length;
      return ArrowRle::from_valid(std::move(ends), rle.values());
    }
  }
  ends.push_back(length);
  VKA_TRY(ArrayPtr values, arrow::Concatenate({rle.values(), pad}));
  return ArrowRle::from_valid(std::move(ends), std::move(values));
}

Result<ArrowRle> uncovered(std::int64_t length, const ArrayPtr& pad) {
  if (length == 0) return ArrowRle::empty(pad->type());
  return ArrowRle::from_valid(velkar::Ends{length}, pad);
}

// The key table of the output: the rows of `keys` and, for added keys, the
// lengths table's rows (a column becomes nullable if those bring nulls).
Result<BatchPtr> output_keys(const BatchPtr& keys, const KeyLengths& lengths, const std::vector<Source>& sources) {
  const auto n = static_cast<std::size_t>(keys->num_rows());
  bool identity = sources.size() == n;
  for (std::size_t k = 0; identity && k < n; ++k) identity = !sources[k].added && sources[k].index == k;
  if (identity) return keys;
  velkar::Indices rows(sources.size());
  for (std::size_t k = 0; k < sources.size(); ++k) rows[k] = sources[k].added ? n + sources[k].index : sources[k].index;
  if (!lengths.complete) return take_key_rows(keys, rows);
  arrow::FieldVector fields = keys->schema()->fields();
  for (std::size_t c = 0; c < fields.size(); ++c) {
    if (lengths.keys->column(static_cast<int>(c))->null_count() > 0) fields[c] = fields[c]->WithNullable(true);
  }
  return gather_key_rows({keys.get(), lengths.keys.get()}, arrow::schema(std::move(fields), keys->schema()->metadata()),
                         rows);
}

// Where each output key comes from, and the length it reaches: the batch's
// `keys` keys (key i's row of `lengths` is rows[i]) and, with complete
// lengths, the keys the batch lacks; in batch order then added keys in table
// order, or all in table order (keys of one row in batch order).
struct Layout {
  std::vector<Source> sources;
  velkar::Ends lengths;
};

Layout output_layout(std::size_t keys, const KeyLengths& lengths, std::span<const std::uint64_t> rows, KeyOrder order) {
  Layout out;
  auto& sources = out.sources;
  for (std::uint64_t i = 0; i < keys; ++i) sources.push_back({false, i});
  if (lengths.complete) {
    std::vector<std::uint8_t> present(lengths.lengths.size(), 0);
    for (const std::uint64_t row : rows) present[row] = 1;
    for (std::uint64_t j = 0; j < present.size(); ++j) {
      if (!present[j]) sources.push_back({true, j});
    }
  }
  const auto row_of = [&](const Source& source) { return source.added ? source.index : rows[source.index]; };
  if (order == KeyOrder::ByLengths) {
    std::stable_sort(sources.begin(), sources.end(),
                     [&](const Source& a, const Source& b) { return row_of(a) < row_of(b); });
  }
  for (const Source& source : sources) out.lengths.push_back(lengths.lengths[row_of(source)]);
  return out;
}

// `batch` with every key's sequence extended with `pad` to its length, laid
// out as `output_layout` says.
Result<ArrowRleBatch> fit_to_lengths(const ArrowRleBatch& batch, const KeyLengths& lengths,
                                     std::span<const std::uint64_t> rows, const ArrayPtr& pad, KeyOrder order) {
  const Layout layout = output_layout(batch.num_keys(), lengths, rows, order);
  VKA_TRY(auto rles, per_key_results<ArrowRle>(layout.sources.size(), [&](std::size_t k) -> Result<ArrowRle> {
            const Source& source = layout.sources[k];
            if (source.added) return uncovered(layout.lengths[k], pad);
            return extended(batch.rle_at(source.index), layout.lengths[k], pad);
          }));
  VKA_TRY(BatchPtr keys, output_keys(batch.keys(), lengths, layout.sources));
  return assemble(std::move(keys), rles, batch.data_type());
}

// Keys of no interval: a key column whose type cannot hold the values of
// the lengths table's column of that name takes that column's type, since
// an empty list of keys arrives as some default type.
Result<BatchPtr> typed_like(const BatchPtr& keys, const arrow::RecordBatch& table) {
  arrow::FieldVector fields = keys->schema()->fields();
  std::vector<ArrayPtr> columns = keys->columns();
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::vector<int> found = table.schema()->GetAllFieldIndices(fields[c]->name());
    if (found.size() != 1) continue;
    const TypePtr& given = table.column(found.front())->type();
    if (check_key_type(*fields[c], given)) continue;
    fields[c] = arrow::field(fields[c]->name(), given);
    VKA_TRY(columns[c], arrow::MakeEmptyArray(given));
  }
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields)), 0, std::move(columns));
}

}  // namespace

Result<KeyLengths> key_lengths(const std::shared_ptr<arrow::Schema>& schema, const arrow::RecordBatch& table) {
  const std::vector<int> found = table.schema()->GetAllFieldIndices("length");
  if (found.size() != 1) return std::unexpected(Error(LengthColumnCount{found.size()}));
  ArrayPtr column = table.column(found.front());
  // An empty column holds no value of the wrong kind (an empty list arrives
  // as some default type).
  if (column->length() == 0) {
    VKA_TRY(column, arrow::MakeEmptyArray(arrow::int64()));
  }
  if (!arrow::is_integer(column->type_id())) return std::unexpected(Error(LengthColumnType{column->type()}));
  arrow::FieldVector key_fields;
  for (const auto& field : table.schema()->fields()) {
    if (field->name() != "length" && schema->GetFieldIndex(field->name()) < 0) {
      return std::unexpected(Error(NotAKeyColumn{field->name()}));
    }
  }
  for (const auto& field : schema->fields()) {
    if (table.schema()->GetFieldIndex(field->name()) >= 0) key_fields.push_back(field);
  }
  KeyLengths out;
  out.complete = static_cast<int>(key_fields.size()) == schema->num_fields();
  VKA_TRY(out.keys, keys_like(arrow::schema(std::move(key_fields)), table, true));
  VKA_TRY(ArrayPtr lengths, cast_exact(column, arrow::int64()));
  const auto& typed = static_cast<const arrow::Int64Array&>(*lengths);
  out.lengths.resize(static_cast<std::size_t>(typed.length()));
  for (std::int64_t r = 0; r < typed.length(); ++r) {
    if (typed.IsNull(r) || typed.Value(r) < 0) {
      std::optional<std::int64_t> value;
      if (typed.IsValid(r)) value = typed.Value(r);
      return std::unexpected(Error(InvalidLength{key_text(*out.keys, r), value}));
    }
    out.lengths[static_cast<std::size_t>(r)] = typed.Value(r);
  }
  VKA_TRY(GroupedRows grouped, group_rows(*out.keys));
  for (std::uint64_t r = 0; r < grouped.ids.size(); ++r) {
    if (grouped.firsts[grouped.ids[r]] != r) {
      return std::unexpected(Error(RepeatedLengthKey{key_text(*out.keys, static_cast<std::int64_t>(r))}));
    }
  }
  return out;
}

Result<BatchPtr> lengths(const ArrowRleBatch& batch) {
  velkar::Ends lengths(batch.num_keys());
  for (std::size_t i = 0; i < lengths.size(); ++i) lengths[i] = batch.length_of(i);
  arrow::FieldVector fields = batch.key_schema()->fields();
  fields.push_back(arrow::field("length", arrow::int64(), false));
  std::vector<ArrayPtr> columns = batch.keys()->columns();
  columns.push_back(int64_array_of(std::move(lengths)));
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields)), batch.keys()->num_rows(), std::move(columns));
}

Result<ArrowRleBatch> with_lengths(const ArrowRleBatch& given, const arrow::RecordBatch& table) {
  std::optional<ArrowRleBatch> retyped;
  if (given.num_keys() == 0) {
    VKA_TRY(BatchPtr keys, typed_like(given.keys(), table));
    retyped.emplace(ArrowRleBatch::from_valid(std::move(keys), velkar::Indices{0}, {}, given.values()));
  }
  const ArrowRleBatch& batch = retyped ? *retyped : given;
  VKA_TRY(KeyLengths lengths, key_lengths(batch.key_schema(), table));
  VKA_TRY(velkar::Indices rows, rows_of(lengths, *batch.keys()));
  VKA_TRY(ArrayPtr pad, pad_value(batch.data_type()));
  return fit_to_lengths(batch, lengths, rows, pad, KeyOrder::BatchFirst);
}

Result<ArrowRleBatch> coverage_by_key_to_lengths(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                                 std::span<const std::int64_t> ends, const ArrayPtr& values, Agg agg,
                                                 bool zero_filled, const arrow::RecordBatch& table) {
  VKA_TRY(BatchPtr typed_keys, keys->num_rows() == 0 ? typed_like(keys, table) : keys);
  VKA_TRY(KeyLengths lengths, key_lengths(typed_keys->schema(), table));
  const bool zero = zero_filled || agg == Agg::Count;
  if (!zero && !values) return std::unexpected(Error(MissingValues{}));
  VKA_TRY(GroupedRows grouped, group_rows(*typed_keys));
  VKA_CHECK(velkar::validate_keyed_intervals(grouped.ids.size(), starts, ends));
  // Sequence i of the coverage belongs to the key first seen at firsts[i].
  VKA_TRY(BatchPtr distinct, take_key_rows(typed_keys, grouped.firsts));
  VKA_TRY(velkar::Indices rows, rows_of(lengths, *distinct));
  for (std::size_t r = 0; r < grouped.ids.size(); ++r) {
    const std::uint64_t id = grouped.ids[r];
    const std::int64_t length = lengths.lengths[rows[id]];
    if (ends[r] > length) {
      return std::unexpected(
          Error(PastLength{key_text(*distinct, static_cast<std::int64_t>(id)), starts[r], ends[r], length}));
    }
  }
  if (zero) {
    // Zero-filled coverage is swept straight into its output layout.
    const Layout layout = output_layout(grouped.firsts.size(), lengths, rows, KeyOrder::ByLengths);
    velkar::Indices slot_of(grouped.firsts.size());
    for (std::size_t s = 0; s < layout.sources.size(); ++s) {
      if (!layout.sources[s].added) slot_of[layout.sources[s].index] = s;
    }
    VKA_TRY(BatchPtr slot_keys, output_keys(distinct, lengths, layout.sources));
    return coverage_by_key_in_slots(std::move(slot_keys), std::move(grouped.ids), starts, ends,
                                    agg == Agg::Sum ? values : nullptr, slot_of, layout.lengths);
  }
  VKA_TRY(ArrowRleBatch batch, coverage_agg_by_key(typed_keys, grouped, starts, ends, values, agg));
  TypePtr type = batch.data_type();
  // Without intervals the aggregated coverage has no sequence to give its
  // type; the coverage of no interval has it.
  if (batch.num_keys() == 0) {
    VKA_TRY(ArrowRle none, coverage_agg({}, {}, values->Slice(0, 0), std::nullopt, agg));
    type = none.data_type();
    batch = ArrowRleBatch::from_valid(batch.keys(), velkar::Indices{0}, {}, none.values());
  }
  VKA_TRY(ArrayPtr pad, arrow::MakeArrayOfNull(type, 1));
  return fit_to_lengths(batch, lengths, rows, pad, KeyOrder::ByLengths);
}

}  // namespace velkar_arrow
