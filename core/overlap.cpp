#include "core/overlap.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/validate.hpp"

namespace velkar {

namespace {

// The sweep's consumer. It keeps the open intervals' local indices sorted,
// so a segment's ids are copied out already in order: an open or close is a
// short move within the open set, which a segment's emission costs anyway,
// rather than a sort of every segment's list.
template <class Rows>
class Overlap {
 public:
  explicit Overlap(const Rows& rows) : rows_(rows) {}

  void emit(std::int64_t end) {
    for (const std::uint64_t local : active_) plan_.ids.push_back(rows_[local]);
    plan_.ends.push_back(end);
    plan_.offsets.push_back(plan_.ids.size());
  }

  void open(std::uint64_t local) { active_.insert(std::upper_bound(active_.begin(), active_.end(), local), local); }

  void close(std::uint64_t local) { active_.erase(std::lower_bound(active_.begin(), active_.end(), local)); }

  OverlapPlan take() && { return std::move(plan_); }

 private:
  const Rows& rows_;
  OverlapPlan plan_;
  std::vector<std::uint64_t> active_;
};

template <class Rows>
OverlapPlan overlap_of(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const Rows& rows) {
  const auto [by_start, by_end] = sorted_bounds(starts, ends, rows);
  const std::size_t m = by_end.size();
  Overlap<Rows> visitor(rows);
  std::int64_t pos = 0;
  std::size_t i = 0, j = 0;
  while (j < m) {
    const std::int64_t next_start = i < m ? by_start[i].position : std::numeric_limits<std::int64_t>::max();
    const std::int64_t p = std::min(next_start, by_end[j].position);
    if (pos < p) {
      visitor.emit(p);
      pos = p;
    }
    for (; i < m && by_start[i].position == p; ++i) visitor.open(by_start[i].local);
    for (; j < m && by_end[j].position == p; ++j) visitor.close(by_end[j].local);
  }
  OverlapPlan plan = std::move(visitor).take();
  const std::int64_t largest_end = max_end(ends, rows);
  if (largest_end > (plan.ends.empty() ? 0 : plan.ends.back())) {
    plan.ends.push_back(largest_end);
    plan.offsets.push_back(plan.ids.size());
  }
  return plan;
}

}  // namespace

OverlapPlan overlap(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const RowList& rows) {
  return overlap_of(starts, ends, rows);
}

OverlapPlan overlap(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const AllRows& rows) {
  return overlap_of(starts, ends, rows);
}

Result<OverlapPlan> overlap_plan(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                 std::optional<std::int64_t> length) {
  VELKAR_TRY_STATUS(validate_intervals(starts, ends));
  OverlapPlan plan = overlap(starts, ends, AllRows{starts.size()});
  if (length) {
    const std::int64_t last = plan.ends.empty() ? 0 : plan.ends.back();
    if (*length < last) return std::unexpected(LengthTooShort{*length, last});
    if (*length > last) {
      plan.ends.push_back(*length);
      plan.offsets.push_back(plan.ids.size());
    }
  }
  return plan;
}

}  // namespace velkar
