#include "core/coverage.hpp"

namespace velkar {

namespace {

// The count sweep needs only positions: sorting bare positions moves half
// the bytes of (position, value) events.
template <class Rows, class Segment>
void sweep_count(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends, const Rows& rows,
                 Segment&& segment) {
  Vector<std::int64_t> opening, closing;
  opening.reserve(rows.size());
  closing.reserve(rows.size());
  for (std::size_t l = 0; l < rows.size(); ++l) {
    const std::uint64_t r = rows[l];
    if (starts[r] < ends[r]) {
      opening.push_back(starts[r]);
      closing.push_back(ends[r]);
    }
  }
  auto position = [](std::int64_t p) { return p; };
  const int bits = key_bits(closing, position);
  radix_sort(opening, position, bits);
  radix_sort(closing, position, bits);

  const std::size_t m = closing.size();
  std::int64_t pos = 0, count = 0;
  std::size_t i = 0, j = 0;
  while (j < m) {
    const std::int64_t next_start = i < m ? opening[i] : std::numeric_limits<std::int64_t>::max();
    const std::int64_t p = std::min(next_start, closing[j]);
    if (pos < p) {
      segment(p, count);
      pos = p;
    }
    for (; i < m && opening[i] == p; ++i) ++count;
    for (; j < m && closing[j] == p; ++j) --count;
  }
}

}  // namespace

Result<Rle<std::int64_t>> coverage_count(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                         std::optional<std::int64_t> length) {
  VELKAR_TRY_STATUS(validate_intervals(starts, ends));
  const AllRows rows{starts.size()};
  Rle<std::int64_t> out = Rle<std::int64_t>::from_valid({}, {});
  sweep_count(starts, ends, rows, [&](std::int64_t end, std::int64_t count) { (void)out.extend_to(end, count); });
  VELKAR_TRY_STATUS(detail::finish(out, max_end(ends, rows), length, std::int64_t{0}));
  return out;
}

}  // namespace velkar
