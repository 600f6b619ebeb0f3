#include "core/overlap.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/sort.hpp"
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
  Overlap(const Rows& rows, std::size_t segments, std::size_t ids) : rows_(rows) {
    plan_.ends.reserve(segments + 1);
    plan_.offsets.reserve(segments + 2);
    plan_.ids.reserve(ids);
  }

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
  // Opens and closes in one array sorted once by position * 2 + (1 for a
  // close): the sweep is then a single forward scan.
  struct Event {
    std::uint64_t key;
    std::uint64_t local;
  };
  auto events = interval_events<Event>(starts, ends, rows, [&](std::uint64_t local, std::uint64_t r, Event* out) {
    out[0] = {static_cast<std::uint64_t>(starts[r]) << 1, local};
    out[1] = {(static_cast<std::uint64_t>(ends[r]) << 1) | 1, local};
  });
  auto key = [](const Event& e) { return e.key; };
  radix_sort(events, key, key_bits(events, key));
  // One cheap pass sizes the id list exactly: the open count summed over
  // the segments the sweep will emit.
  std::size_t total_ids = 0, segments = 0;
  {
    std::int64_t pos = 0;
    std::size_t depth = 0;
    for (const Event& event : events) {
      const auto p = static_cast<std::int64_t>(event.key >> 1);
      if (p > pos) {
        total_ids += depth;
        ++segments;
        pos = p;
      }
      depth += (event.key & 1) ? std::size_t(-1) : 1;
    }
  }
  Overlap<Rows> visitor(rows, segments, total_ids);
  std::int64_t pos = 0;
  for (const Event& event : events) {
    const auto p = static_cast<std::int64_t>(event.key >> 1);
    if (p > pos) {
      visitor.emit(p);
      pos = p;
    }
    if (event.key & 1) {
      visitor.close(event.local);
    } else {
      visitor.open(event.local);
    }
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

Result<KeyedPlans> overlap_plan_by_key(std::span<const std::uint64_t> keys, std::span<const std::int64_t> starts,
                                       std::span<const std::int64_t> ends) {
  VELKAR_TRY_STATUS(validate_keyed_intervals(keys.size(), starts, ends));
  auto [distinct, groups] = group_by_key(keys);
  KeyedPlans out{std::move(distinct), std::vector<OverlapPlan>(groups.size())};
  parallel_for(groups.size(), 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t g = first; g < last; ++g) out.plans[g] = overlap(starts, ends, RowList{groups[g]});
    return true;
  });
  return out;
}

}  // namespace velkar
