// Joining two batches key by key: which keys the result holds and from which
// side each comes, and the sequences of every such key zipped through a
// function. A key missing on one side reads as an empty sequence there.
#pragma once

#include <arrow/record_batch.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

class ArrowRleBatch;

enum class JoinKind { Outer = 0, Inner = 1, Left = 2, Right = 3 };

// The keys a join outputs, in order: where each one's key row comes from
// (side 0 the batch, 1 the other table; and the row there), and the rows
// of the two sides holding it (at least one present).
struct JoinResult {
  std::vector<std::pair<std::uint8_t, std::uint64_t>> sources;
  std::vector<std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>>> pairs;
};

using RlePairFunction = std::function<Result<ArrowRle>(const ArrowRle&, const ArrowRle&)>;

// The batch's keys joined with the distinct keys of `other_keys`: the
// batch's keys first, in its order, then (outer and right joins) the other
// table's keys the batch lacks, in that table's order.
Result<JoinResult> join(const ArrowRleBatch& batch, const arrow::RecordBatch& other_keys, JoinKind how);

// `f` of the two sides' sequences of every key the join outputs, keys in
// parallel; a key missing on one side is an empty sequence of that side's
// value type. A key's failure is reported with its output position.
Result<ArrowRleBatch> zip_rles(const ArrowRleBatch& left, const ArrowRleBatch& right, JoinKind how,
                               const RlePairFunction& f);

// zip_with of every key's two sequences, each side padded with its own fill
// (one value of its type, or nullptr for none).
Result<ArrowRleBatch> zip_with(const ArrowRleBatch& left, const ArrowRleBatch& right, JoinKind how,
                               const ArrayPtr& fill_left, const ArrayPtr& fill_right, const BinaryFunction& func);

}  // namespace velkar_arrow
