// ArrowRleBatch: many sequences, one per row of a key table, stored back to
// back in one run-end list and one values array. Sequence i owns the runs
// offsets[i] .. offsets[i+1]-1; its run ends start again from its own
// position 0. Immutable; copies share the key columns and the values.
#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "columnar/aggregation.hpp"
#include "columnar/error.hpp"
#include "columnar/keys.hpp"
#include "columnar/rle.hpp"
#include "core/parallel.hpp"
#include "core/vector.hpp"

namespace velkar_arrow {

enum class JoinKind { Outer = 0, Inner = 1, Left = 2, Right = 3 };

// The keys a join outputs, in order: where each one's key row comes from
// (side 0 this batch, 1 the other table; and the row there), and the rows
// of the two sides holding it (at least one present).
struct JoinResult {
  std::vector<std::pair<std::uint8_t, std::uint64_t>> sources;
  std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> pairs;
};

using RleFunction = std::function<Result<ArrowRle>(const ArrowRle&)>;
using RlePairFunction = std::function<Result<ArrowRle>(const ArrowRle&, const ArrowRle&)>;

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

  // One aggregate per slice [starts[k], ends[k]) of the sequence whose key is
  // row k of `keys`; a key not in the batch reads as an empty sequence
  // (batch_slices.cpp).
  Result<ArrayPtr> slice_agg(const arrow::RecordBatch& keys, std::span<const std::int64_t> starts,
                             std::span<const std::int64_t> ends, Aggregation agg) const;

  // Key by key operations (batch_join.cpp, batch_map.cpp, batch_collapse.cpp,
  // batch_concat.cpp). Per-key work runs in parallel; a key's failure is
  // reported with the key's output position.
  Result<JoinResult> join(const arrow::RecordBatch& other_keys, JoinKind how) const;
  // `f` of the two sides' sequences of every key the join outputs; a key
  // missing on one side is an empty sequence of that side's value type.
  Result<ArrowRleBatch> zip_rles(const ArrowRleBatch& other, JoinKind how, const RlePairFunction& f) const;
  // A key missing on one side reads as an empty sequence there, padded with
  // that side's fill.
  Result<ArrowRleBatch> zip_with(const ArrowRleBatch& other, JoinKind how, const ArrayPtr& fill_self,
                                 const ArrayPtr& fill_other, const BinaryFunction& func) const;
  // `f` of every key's sequence, under the same keys (not checked again).
  Result<ArrowRleBatch> map_rles(const RleFunction& f) const;
  // Every sequence with its nulls replaced by `value` (one value of the type).
  Result<ArrowRleBatch> fill_null(const ArrayPtr& value) const;
  Result<ArrowRleBatch> shift(std::int64_t distance, const ArrayPtr& fill) const;
  Result<ArrowRleBatch> reversed() const;
  // Keys agreeing on the `keep` columns folded left to right with `kernel`.
  Result<ArrowRleBatch> collapse(const std::vector<std::string>& keep, const BinaryFunction& kernel) const;
  // The batches joined end to end key by key; keys in order of first appearance.
  static Result<ArrowRleBatch> concat(const std::vector<const ArrowRleBatch*>& batches);

  // Every key's sequence reduced as a whole (any aggregation but count): the
  // key columns plus one column named after the aggregation (batch_reduce.cpp).
  Result<BatchPtr> reduce(Aggregation agg) const;

  // One row per run: the key columns, start, end (local to the key) and value.
  Result<BatchPtr> to_record_batch() const;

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
