// Segment plans: how the runs of several sequences line up, so that they can
// be combined or regrouped without expanding them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/vector.hpp"

namespace velkar {

// Two-way plan: one entry per segment of the union of both sides' run ends.
// An index equal to that side's run count marks a segment past its end.
struct Plan {
  Vector<std::int64_t> ends;
  Vector<std::uint64_t> idx_self;
  Vector<std::uint64_t> idx_other;
  std::uint64_t n_self = 0;
  std::uint64_t n_other = 0;
};

// N-way plan: `idx[s]` holds side s's run index for every segment.
struct PlanMany {
  Vector<std::int64_t> ends;
  std::vector<Vector<std::uint64_t>> idx;
};

// Groups of neighbouring runs: group g is runs offsets[g] .. offsets[g+1]-1
// and ends at ends[g].
struct MergePlan {
  Vector<std::int64_t> ends;
  Vector<std::uint64_t> offsets;
};

Plan plan(std::span<const std::int64_t> self_ends, std::span<const std::int64_t> other_ends);

PlanMany plan_many(std::span<const std::span<const std::int64_t>> sides);

// mask[j] true means run j + 1 joins the group of run j.
Result<MergePlan> merge_plan(std::span<const std::int64_t> ends, std::span<const std::uint8_t> mask);

}  // namespace velkar
