/*
 * Builds and checks batches of run-length sequences and reads single sequences back out of them.
 * Sequences given as a list are flattened into one offsets list, one run-end list and one values
 * array. try_new then checks lengths, offset order, each key's run ends and key distinctness,
 * while from_valid and assemble check only that the parts' lengths agree. Per-key access slices
 * the shared values without copying them. gather_key_rows builds one key table from rows of
 * several tables of one schema.
 */
#include "columnar/batch/batch.hpp"

#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <arrow/type.h>

#include "columnar/errors/verbatim.hpp"
#include "columnar/values/take.hpp"
#include "core/parallel.hpp"
#include "core/text.hpp"
#include "core/validate.hpp"

namespace velkar_arrow {

namespace {

// Sequences laid out back to back.
struct Flat {
  // Starting from a single 0 makes each running total pushed by flatten both the end of one
  // sequence's runs and the start of the next one's.
  velkar::Indices offsets{0};
  velkar::Ends ends;
  ArrayPtr values;
};

// Example: sequences of 2, 0 and 3 runs give offsets {0, 2, 2, 5}, so the empty one repeats its
// offset; values are joined in the same order, so value j belongs to run end j.
Result<Flat> flatten(const std::vector<ArrowRle>& rles, const TypePtr& type) {
  Flat flat;
  flat.offsets.reserve(rles.size() + 1);
  std::size_t runs = 0;
  for (const auto& rle : rles) flat.offsets.push_back(runs += rle.num_runs());
  flat.ends.reserve(runs);
  for (const auto& rle : rles) flat.ends.insert(flat.ends.end(), rle.ends().begin(), rle.ends().end());
  VKA_TRY(flat.values, concat_values(rles, type));
  return flat;
}

}  // namespace

Result<ArrowRleBatch> ArrowRleBatch::try_new(BatchPtr keys, velkar::Indices offsets, velkar::Ends ends,
                                             ArrayPtr values) {
  const auto rows = static_cast<std::uint64_t>(keys->num_rows());
  // After this check offsets holds at least one entry, so front() and back() below are defined.
  if (offsets.size() != rows + 1) {
    return std::unexpected(Error(velkar::LengthMismatch{"offsets and keys + 1", offsets.size(), rows + 1}));
  }
  if (ends.size() != static_cast<std::size_t>(values->length())) {
    return std::unexpected(
        Error(velkar::LengthMismatch{"ends and values", ends.size(), static_cast<std::uint64_t>(values->length())}));
  }
  // Starting at 0, ending at ends.size() and never decreasing together keep every key's span built
  // below inside ends.
  bool offsets_valid = offsets.front() == 0 && offsets.back() == ends.size();
  for (std::size_t i = 1; offsets_valid && i < offsets.size(); ++i) offsets_valid = offsets[i - 1] <= offsets[i];
  if (!offsets_valid) return std::unexpected(Error(velkar::InvalidOffsets{}));
  for (std::size_t i = 0; i < rows; ++i) {
    const std::span<const std::int64_t> mine(ends.data() + offsets[i], offsets[i + 1] - offsets[i]);
    // A run-end failure is reported with the position of the key it belongs to.
    if (auto valid = velkar::validate_ends(mine); !valid) return std::unexpected(Error(valid.error()).in_key(i));
  }
  VKA_TRY(GroupedRows grouped, group_rows(*keys));
  // Fewer distinct keys than rows means a repeat; the scan reports the first row that is not its
  // key's first appearance. Example: keys A, B, A give firsts {0, 1} and ids {0, 1, 0}; row 2
  // reads firsts[0] = 0, not 2, so DuplicateKey{2}.
  if (grouped.firsts.size() != rows) {
    for (std::size_t r = 0; r < rows; ++r) {
      if (grouped.firsts[grouped.ids[r]] != r) return std::unexpected(Error(velkar::DuplicateKey{r}));
    }
  }
  return ArrowRleBatch(std::move(keys), std::move(offsets), std::move(ends), std::move(values));
}

Result<ArrowRleBatch> ArrowRleBatch::from_rles(BatchPtr keys, const std::vector<ArrowRle>& rles, const TypePtr& type) {
  if (static_cast<std::size_t>(keys->num_rows()) != rles.size()) {
    return std::unexpected(
        Error(velkar::LengthMismatch{"keys and sequences", static_cast<std::uint64_t>(keys->num_rows()), rles.size()}));
  }
  // The counts are compared before flattening, and try_new still validates everything, including
  // that the keys are distinct.
  VKA_TRY(Flat flat, flatten(rles, type));
  return try_new(std::move(keys), std::move(flat.offsets), std::move(flat.ends), std::move(flat.values));
}

ArrowRleBatch ArrowRleBatch::from_valid(BatchPtr keys, velkar::Indices offsets, velkar::Ends ends, ArrayPtr values) {
  // Only the lengths are compared: a mismatch throws InvariantError, and offset order, run ends
  // and key distinctness go unchecked.
  if (offsets.size() != static_cast<std::size_t>(keys->num_rows()) + 1 || offsets.back() != ends.size() ||
      ends.size() != static_cast<std::size_t>(values->length())) {
    throw velkar::InvariantError("a batch's parts agree in length");
  }
  return ArrowRleBatch(std::move(keys), std::move(offsets), std::move(ends), std::move(values));
}

ArrayPtr ArrowRleBatch::values_of(std::size_t i) const {
  // One value per run, so a key's offsets index values exactly as they index ends.
  return values_->Slice(static_cast<std::int64_t>(offsets_[i]),
                        static_cast<std::int64_t>(offsets_[i + 1] - offsets_[i]));
}

ArrowRle ArrowRleBatch::rle_at(std::size_t i) const {
  const auto mine = ends_of(i);
  // The ends are copied into a vector of their own, while the values stay a slice of the batch's
  // array.
  return ArrowRle::from_valid(velkar::Ends(mine.begin(), mine.end()), values_of(i));
}

std::optional<ArrowRle> ArrowRleBatch::get_index(std::size_t i) const {
  // Bounds are checked here, unlike in rle_at.
  if (i >= num_keys()) return std::nullopt;
  return rle_at(i);
}

Result<std::vector<std::optional<std::uint64_t>>> ArrowRleBatch::positions(const arrow::RecordBatch& asked) const {
  return key_positions(*keys_, asked);
}

Result<ArrayPtr> concat_values(const std::vector<ArrowRle>& rles, const TypePtr& type) {
  // `type` matters only with no sequences; a single sequence's array is returned as it is, without
  // concatenating.
  if (rles.empty()) return lift(arrow::MakeEmptyArray(type));
  if (rles.size() == 1) return rles.front().values();
  std::vector<ArrayPtr> arrays;
  arrays.reserve(rles.size());
  for (const auto& rle : rles) arrays.push_back(rle.values());
  return lift(arrow::Concatenate(arrays));
}

Result<ArrowRleBatch> assemble(BatchPtr keys, const std::vector<ArrowRle>& rles, const TypePtr& type) {
  // The first sequence decides the value type, so `type` is used only when there are none.
  VKA_TRY(Flat flat, flatten(rles, rles.empty() ? type : rles.front().data_type()));
  return ArrowRleBatch::from_valid(std::move(keys), std::move(flat.offsets), std::move(flat.ends),
                                   std::move(flat.values));
}

Result<BatchPtr> gather_key_rows(const std::vector<const arrow::RecordBatch*>& tables,
                                 const std::shared_ptr<arrow::Schema>& schema, std::span<const std::uint64_t> rows) {
  std::vector<ArrayPtr> columns;
  for (int c = 0; c < schema->num_fields(); ++c) {
    std::vector<ArrayPtr> parts;
    // Column c is read by position from every table, so each table must hold the schema's columns
    // in the same order.
    for (const auto* table : tables) parts.push_back(table->column(c));
    // Rows count on across tables: with tables of 3 and 2 rows, row 4 is the second table's row 1.
    VKA_TRY(ArrayPtr joined, parts.size() == 1 ? arrow::Result<ArrayPtr>(parts.front()) : arrow::Concatenate(parts));
    VKA_TRY(ArrayPtr taken, take_indices(joined, rows));
    // Another table may bring nulls into a column this schema declares
    // non-nullable.
    if (!schema->field(c)->nullable() && taken->null_count() > 0) {
      return std::unexpected(
          Error(verbatim_error(arrow::StatusCode::Invalid, velkar::concat("key column ", schema->field(c)->name(),
                                                                          " is not nullable but would hold nulls"))));
    }
    columns.push_back(std::move(taken));
  }
  return arrow::RecordBatch::Make(schema, static_cast<std::int64_t>(rows.size()), std::move(columns));
}

}  // namespace velkar_arrow
