#include "core/coverage.hpp"

namespace velkar {

namespace {

// The count sweep needs only the bounds: sorting bare keys moves half the
// bytes of (key, value) events, and the count is a branch-free update.
template <class Rows, class Reserve, class Segment>
void sweep_count(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const Rows& rows,
                 Reserve&& reserve, Segment&& segment) {
  Vector<std::uint64_t> events;
  events.reserve(2 * rows.size());
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const std::uint64_t r = rows[l];
    if (starts[r] < ends[r]) {
      events.push_back(detail::open_key(starts[r]));
      events.push_back(detail::close_key(ends[r]));
    }
  }
  auto key = [](std::uint64_t e) { return e; };
  radix_sort(events, key, key_bits(events, key));
  reserve(events.size() + 2);
  std::int64_t pos = 0, count = 0;
  for (const std::uint64_t event : events) {
    const auto p = static_cast<std::int64_t>(event >> 1);
    if (p > pos) {
      segment(p, count);
      pos = p;
    }
    count += 1 - 2 * static_cast<std::int64_t>(event & 1);
  }
}

}  // namespace

Result<Rle<std::int64_t>> coverage_count(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                         std::optional<std::int64_t> length) {
  VELKAR_TRY_STATUS(validate_intervals(starts, ends));
  const AllRows rows{starts.size()};
  Rle<std::int64_t> out = Rle<std::int64_t>::from_valid({}, {});
  sweep_count(
      starts, ends, rows, [&](std::size_t runs) { out.reserve(runs); },
      [&](std::int64_t end, std::int64_t count) { (void)out.extend_to(end, count); });
  VELKAR_TRY_STATUS(detail::finish(out, max_end(ends, rows), length, std::int64_t{0}));
  return out;
}

}  // namespace velkar
