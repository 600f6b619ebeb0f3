// True ranges of Boolean sequences, with small gaps closed and short ranges
// dropped: the regions where a condition holds (coverage above a threshold,
// say), as intervals.
#pragma once

#include <cstdint>
#include <utility>

#include "columnar/batch/batch.hpp"
#include "columnar/rle/rle.hpp"

namespace velkar_arrow {

struct RangeOptions {
  // Joined ranges shorter than this are dropped.
  std::int64_t min_length = 0;
  // Ranges separated by at most this many false (or null) positions join.
  std::int64_t max_gap = 0;
};

// The true ranges of a Boolean sequence (nulls count as false) as (starts,
// ends); the default options give the maximal true ranges.
Result<std::pair<velkar::Ends, velkar::Ends>> ranges(const ArrowRle& rle, RangeOptions options);

// Every key's ranges in one table: the key columns, `start` and `end`, in key
// order, then by position. Keys run in parallel.
Result<BatchPtr> ranges(const ArrowRleBatch& batch, RangeOptions options);

}  // namespace velkar_arrow
