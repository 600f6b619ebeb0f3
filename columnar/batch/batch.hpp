// ArrowRleBatch: many sequences, one per row of a key table, stored back to
// back in one run-end list and one values array. Sequence i owns the runs
// offsets[i] .. offsets[i+1]-1; its run ends start again from its own
// position 0. Immutable; copies share the key columns and the values.
//
// This is the batch type, its invariants and access to its parts, with the
// helpers batch operations are built from (per-key parallel work, assembling
// a batch from sequences). The operations themselves are free functions in
// the header of their concept, beside the operation on one sequence where
// there is one: join (join, zip_rles, zip_with), collapse, transform
// (map_rles, shift, reversed, fill_null), reduce, slices (slice_agg),
// run_table, sequences (concat), running, ranges, lengths, operators.
#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "columnar/errors/error.hpp"
#include "columnar/keys/keys.hpp"
#include "columnar/rle/rle.hpp"
#include "core/parallel.hpp"
#include "core/vector.hpp"

namespace velkar_arrow {

class ArrowRleBatch {
 public:
  // Validates every part: offsets, each key's runs, distinct keys.
  static Result<ArrowRleBatch> try_new(BatchPtr keys, velkar::Indices offsets, velkar::Ends ends, ArrayPtr values);
  // One sequence per key row; `type` is the value type when there are none.
  static Result<ArrowRleBatch> from_rles(BatchPtr keys, const std::vector<ArrowRle>& rles, const TypePtr& type);
  // From parts that are valid by construction (distinct keys, valid runs).
  static ArrowRleBatch from_valid(BatchPtr keys, velkar::Indices offsets, velkar::Ends ends, ArrayPtr values);

  std::size_t num_keys() const { return offsets_.size() - 1; }
  std::size_t num_runs() const { return ends_.size(); }
  const BatchPtr& keys() const { return keys_; }
  const std::shared_ptr<arrow::Schema>& key_schema() const { return keys_->schema(); }
  const TypePtr& data_type() const { return values_->type(); }
  const ArrayPtr& values() const { return values_; }

  // Where each key's runs start (num_keys() + 1 entries, the last one
  // num_runs()) and every key's run ends back to back, in place.
  std::span<const std::uint64_t> offsets() const { return offsets_; }
  std::span<const std::int64_t> ends() const { return ends_; }
  // Key i's run ends, in place.
  std::span<const std::int64_t> ends_of(std::size_t i) const {
    return std::span<const std::int64_t>(ends_).subspan(offsets_[i], offsets_[i + 1] - offsets_[i]);
  }
  // Key i's values, a zero-copy slice.
  ArrayPtr values_of(std::size_t i) const;
  std::int64_t length_of(std::size_t i) const {
    return offsets_[i + 1] == offsets_[i] ? 0 : ends_[offsets_[i + 1] - 1];
  }
  // Key i's sequence (i < num_keys()): copied ends, shared values.
  ArrowRle rle_at(std::size_t i) const;
  std::optional<ArrowRle> get_index(std::size_t i) const;

  // For each row of `asked`, the row of the same key in this batch, or none.
  Result<std::vector<std::optional<std::uint64_t>>> positions(const arrow::RecordBatch& asked) const;

 private:
  ArrowRleBatch(BatchPtr keys, velkar::Indices offsets, velkar::Ends ends, ArrayPtr values)
      : keys_(std::move(keys)), offsets_(std::move(offsets)), ends_(std::move(ends)), values_(std::move(values)) {}

  BatchPtr keys_;
  velkar::Indices offsets_;
  velkar::Ends ends_;
  ArrayPtr values_;
};

// The values of several sequences joined into one array (an empty array of
// `type` for none).
Result<ArrayPtr> concat_values(const std::vector<ArrowRle>& rles, const TypePtr& type);

// One result per output position, computed in parallel by make(k); the
// first recorded failure is returned as the failure of key k, or as it is
// when the failure concerns the input as a whole rather than one key.
enum class KeyInErrors { Named, Omitted };
template <class T, class Make>
Result<std::vector<T>> per_key_results(std::size_t n, Make&& make, KeyInErrors key = KeyInErrors::Named) {
  std::vector<std::optional<T>> slots(n);
  VKA_CHECK(velkar::parallel_try<Error>(n, 1, [&](std::size_t first, std::size_t last) -> Status {
    for (std::size_t k = first; k < last; ++k) {
      Result<T> made = make(k);
      if (!made) {
        if (key == KeyInErrors::Omitted) return std::unexpected(std::move(made).error());
        return std::unexpected(std::move(made).error().in_key(k));
      }
      slots[k].emplace(std::move(*made));
    }
    return {};
  }));
  std::vector<T> out;
  out.reserve(n);
  for (auto& slot : slots) out.push_back(std::move(*slot));
  return out;
}

// A batch from sequences whose keys are distinct by construction, without
// revalidating; the value type is the first sequence's, else `type`.
Result<ArrowRleBatch> assemble(BatchPtr keys, const std::vector<ArrowRle>& rles, const TypePtr& type);

// Column c of each table joined end to end, then taken at `rows` (row
// numbers counting on from one table to the next): the rows of several key
// tables of one schema gathered into `schema`.
Result<BatchPtr> gather_key_rows(const std::vector<const arrow::RecordBatch*>& tables,
                                 const std::shared_ptr<arrow::Schema>& schema, std::span<const std::uint64_t> rows);

}  // namespace velkar_arrow
