#include "core/overlap.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/sort.hpp"
#include "core/validate.hpp"

namespace velkar {

namespace {

// The sweep's consumer. It keeps the open intervals' local indices sorted,
// so a segment's ids are copied out already in order. All bounds at one
// position apply together: the closes leave in one pass over the open set
// and the opens (already in order) merge into it in another. Both passes
// cost the size of a set that a neighbouring segment emits anyway, so a
// deep pileup stays linear in the ids emitted, where moving one interval at
// a time within the set would be quadratic.
template <class Rows>
class Overlap {
 public:
  Overlap(const Rows& rows, std::size_t segments, std::size_t ids) : rows_(rows), closing_(rows.size(), 0) {
    plan_.ends.reserve(segments + 1);
    plan_.offsets.reserve(segments + 2);
    plan_.ids.reserve(ids);
  }

  void emit(std::int64_t end) {
    for (const std::uint64_t local : active_) plan_.ids.push_back(rows_[local]);
    plan_.ends.push_back(end);
    plan_.offsets.push_back(plan_.ids.size());
  }

  // The bounds at one position: events carrying local indices, the opened
  // ones in increasing order.
  template <class Event>
  void apply(std::span<const Event> closed, std::span<const Event> opened) {
    if (!closed.empty()) {
      for (const Event& event : closed) closing_[event.local] = 1;
      std::erase_if(active_, [&](std::uint64_t local) { return closing_[local] != 0; });
      for (const Event& event : closed) closing_[event.local] = 0;
    }
    if (!opened.empty()) {
      const std::size_t before = active_.size();
      for (const Event& event : opened) active_.push_back(event.local);
      std::inplace_merge(active_.begin(), active_.begin() + static_cast<std::ptrdiff_t>(before), active_.end());
    }
  }

  OverlapPlan take() && { return std::move(plan_); }

 private:
  const Rows& rows_;
  OverlapPlan plan_;
  std::vector<std::uint64_t> active_;
  std::vector<std::uint8_t> closing_;
};

template <class Rows>
OverlapPlan overlap_of(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const Rows& rows) {
  // Opens and closes in one array sorted once (stably, so rows stay in
  // order) by position * 2 + (1 for a close): the sweep is then a single
  // forward scan.
  struct Event {
    std::uint64_t key;
    std::uint64_t local;
  };
  auto events = interval_events<Event>(
      starts, ends, rows, [](std::uint64_t local, std::uint64_t, std::int64_t start, std::int64_t end, Event* out) {
        out[0] = {static_cast<std::uint64_t>(start) << 1, local};
        out[1] = {(static_cast<std::uint64_t>(end) << 1) | 1, local};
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
  const Event* event = events.data();
  const Event* const last = event + events.size();
  while (event != last) {
    const std::uint64_t open_key = event->key & ~std::uint64_t{1};
    const auto p = static_cast<std::int64_t>(event->key >> 1);
    if (p > pos) {
      visitor.emit(p);
      pos = p;
    }
    const Event* opens_end = event;
    while (opens_end != last && opens_end->key == open_key) ++opens_end;
    const Event* closes_end = opens_end;
    while (closes_end != last && closes_end->key == (open_key | 1)) ++closes_end;
    visitor.template apply<Event>({opens_end, closes_end}, {event, opens_end});
    event = closes_end;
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
