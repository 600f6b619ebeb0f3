/*
 * Finds the true ranges of Boolean sequences and closes gaps and drops short ranges per the
 * options. For a batch, each key's ranges are computed in parallel, then flattened into one table.
 * The key columns are repeated once per range, and start and end columns are appended. Options and
 * value type are checked once before any key is processed.
 */
#include "columnar/transform/ranges.hpp"

#include <arrow/type.h>

#include "columnar/transform/transform.hpp"
#include "columnar/values/buffers.hpp"
#include "core/ranges.hpp"

namespace velkar_arrow {

namespace {

// Both options must be zero or more; zero for both keeps the maximal true ranges as they are.
Status check_options(RangeOptions options) {
  if (options.min_length < 0) return std::unexpected(Error(NegativeArgument{"min_length", options.min_length}));
  if (options.max_gap < 0) return std::unexpected(Error(NegativeArgument{"max_gap", options.max_gap}));
  return {};
}

// Only Boolean sequences have true ranges; any other value type is UnsupportedType.
Status check_boolean(const TypePtr& type) {
  if (type->id() != arrow::Type::BOOL) return std::unexpected(Error(UnsupportedType{type}));
  return {};
}

using Ranges = std::pair<velkar::Ends, velkar::Ends>;

Result<Ranges> checked_ranges(const ArrowRle& rle, RangeOptions options) {
  VKA_TRY(Ranges out, true_ranges(rle));
  // Joins ranges separated by at most max_gap positions, then drops joined ranges shorter than
  // min_length, editing both vectors in place.
  velkar::join_near_ranges(out.first, out.second, options.max_gap, options.min_length);
  return out;
}

}  // namespace

Result<Ranges> ranges(const ArrowRle& rle, RangeOptions options) {
  VKA_CHECK(check_options(options));
  VKA_CHECK(check_boolean(rle.data_type()));
  return checked_ranges(rle, options);
}

Result<BatchPtr> ranges(const ArrowRleBatch& batch, RangeOptions options) {
  VKA_CHECK(check_options(options));
  VKA_CHECK(check_boolean(batch.data_type()));
  // A failing key fails the whole table.
  VKA_TRY(std::vector<Ranges> per_key, per_key_results<Ranges>(batch.num_keys(), [&](std::size_t k) {
            return checked_ranges(batch.rle_at(k), options);
          }));
  // The row count of the table is the total number of ranges over all keys, so the three columns
  // can be reserved exactly.
  std::size_t total = 0;
  for (const auto& [starts, ends] : per_key) total += starts.size();
  velkar::Indices key_rows;
  velkar::Ends starts, ends;
  key_rows.reserve(total);
  starts.reserve(total);
  ends.reserve(total);
  for (std::size_t k = 0; k < per_key.size(); ++k) {
    // Key k's row index is repeated once per range of that key, e.g. two ranges for key 0 and one
    // for key 1 give rows 0, 0, 1.
    key_rows.insert(key_rows.end(), per_key[k].first.size(), k);
    starts.insert(starts.end(), per_key[k].first.begin(), per_key[k].first.end());
    ends.insert(ends.end(), per_key[k].second.begin(), per_key[k].second.end());
  }
  // Taking those rows repeats each key's columns alongside its ranges; a key with no range gets no
  // row.
  VKA_TRY(BatchPtr key_columns, take_key_rows(batch.keys(), key_rows));
  arrow::FieldVector fields = batch.key_schema()->fields();
  // Start and end are declared non-nullable, since every range has both.
  fields.push_back(arrow::field("start", arrow::int64(), false));
  fields.push_back(arrow::field("end", arrow::int64(), false));
  std::vector<ArrayPtr> columns = key_columns->columns();
  columns.push_back(int64_array_of(std::move(starts)));
  columns.push_back(int64_array_of(std::move(ends)));
  return arrow::RecordBatch::Make(arrow::schema(std::move(fields)), static_cast<std::int64_t>(total),
                                  std::move(columns));
}

}  // namespace velkar_arrow
