// Lengths per key (chromosome sizes): a table of some or all of the key
// columns plus an integer column `length`, and the batch operations that
// bring every key's sequence to its length.
//
// With every key column, a row names one key, and keys without data are
// added as uncovered sequences. With some of them (chromosome lengths for
// chromosome and strand keys), a row gives the length of every key that
// agrees with it on those columns; keys are never added then, since the
// other columns' values (the strands) cannot be invented. Keys of no row
// (an empty list arrives as some default type) take the key types of the
// lengths table where theirs could not hold its values.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "columnar/batch/batch.hpp"
#include "columnar/coverage/coverage.hpp"

namespace velkar_arrow {

struct KeyLengths {
  // The key columns of the table, in key order and of the key columns'
  // types; no two rows are equal.
  BatchPtr keys;
  // One length per row, none negative.
  velkar::Ends lengths;
  // Whether `keys` holds every key column.
  bool complete = false;
};

// `table` read against the key schema `schema`: every column but `length`
// must be a key column; `length` holds integers, none null or negative.
Result<KeyLengths> key_lengths(const std::shared_ptr<arrow::Schema>& schema, const arrow::RecordBatch& table);

// The key columns plus `length` (Int64), one row per key in batch order.
Result<BatchPtr> lengths(const ArrowRleBatch& batch);

// Every sequence extended to its key's length with the value operators pad
// with (0, false, else null); with every key column, the keys `table` lists
// but the batch lacks follow in table order, each one run of that value.
// A key the table does not list, or whose sequence is longer, fails.
Result<ArrowRleBatch> with_lengths(const ArrowRleBatch& batch, const arrow::RecordBatch& table);

// Keyed coverage as `coverage_by_key` (zero_filled) or `coverage_agg_by_key`
// computes it, each key spanning its length from `table`, with uncovered
// positions holding what they hold in that coverage (0, or null). With every
// key column the result holds every row of `table` in its order; with some,
// the keys that have intervals, ordered by their row of `table`, then by
// first appearance. An interval key the table does not list, or an interval
// ending past its key's length, fails.
Result<ArrowRleBatch> coverage_by_key_to_lengths(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                                 std::span<const std::int64_t> ends, const ArrayPtr& values, Agg agg,
                                                 bool zero_filled, const arrow::RecordBatch& table);

}  // namespace velkar_arrow
