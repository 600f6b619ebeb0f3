// Overlap plans: which intervals cover each segment between consecutive
// interval bounds, so callers can aggregate interval values per segment in
// any way they like.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/rows.hpp"
#include "core/vector.hpp"

namespace velkar {

// Segment s covers [ends[s-1], ends[s]) (ends[-1] = 0) and is covered by the
// rows ids[offsets[s]] .. ids[offsets[s+1]-1], in increasing order.
struct OverlapPlan {
  Ends ends;
  Indices offsets{0};
  Indices ids;

  std::span<const std::uint64_t> segment_ids(std::size_t s) const {
    return std::span<const std::uint64_t>(ids).subspan(offsets[s], offsets[s + 1] - offsets[s]);
  }
};

// The plan of the given rows over 0 .. their largest end; no validation.
OverlapPlan overlap(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const RowList& rows);
OverlapPlan overlap(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const AllRows& rows);

// The plan of all rows, optionally extended to `length`.
Result<OverlapPlan> overlap_plan(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                 std::optional<std::int64_t> length);

// One plan per distinct key, keys in order of first appearance. Ids are row
// numbers of the whole input.
struct KeyedPlans {
  Indices keys;
  std::vector<OverlapPlan> plans;
};

// The plans of each key's rows, built in parallel, one task per key.
Result<KeyedPlans> overlap_plan_by_key(std::span<const std::uint64_t> keys, std::span<const std::int64_t> starts,
                                       std::span<const std::int64_t> ends);

}  // namespace velkar
