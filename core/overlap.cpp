#include "core/overlap.hpp"

#include <algorithm>
#include <limits>

#include "core/validate.hpp"

namespace velkar {

namespace {

// The sweep's consumer: keeps the open intervals in `active` (any order),
// with `slot` giving each one's position there so closing is a swap-remove.
template <class Rows>
class Overlap {
 public:
  explicit Overlap(const Rows& rows) : rows_(rows), slot_(rows.size(), kClosed) {}

  void emit(std::int64_t end) {
    const std::size_t first = plan_.ids.size();
    for (const std::uint64_t local : active_) plan_.ids.push_back(rows_[local]);
    std::sort(plan_.ids.begin() + static_cast<std::ptrdiff_t>(first), plan_.ids.end());
    plan_.ends.push_back(end);
    plan_.offsets.push_back(plan_.ids.size());
  }

  void open(std::uint64_t local) {
    slot_[local] = active_.size();
    active_.push_back(local);
  }

  void close(std::uint64_t local) {
    const std::uint64_t moved = active_.back();
    active_[slot_[local]] = moved;
    slot_[moved] = slot_[local];
    active_.pop_back();
    slot_[local] = kClosed;
  }

  OverlapPlan take() && { return std::move(plan_); }

 private:
  static constexpr std::uint64_t kClosed = std::numeric_limits<std::uint64_t>::max();
  const Rows& rows_;
  OverlapPlan plan_;
  Indices active_;
  Indices slot_;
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
