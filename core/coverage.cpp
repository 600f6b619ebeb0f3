#include "core/coverage.hpp"

namespace velkar {

namespace {

// The count sweep needs only the bounds: sorting bare keys moves half the
// bytes of (key, value) events, and a quarter when every position fits in
// 31 bits (chromosome coordinates do), with 32-bit keys.
template <class Key, class Rows>
Rle<std::int64_t> sweep_count(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                              const Rows& rows) {
  auto events = interval_events<Key>(starts, ends, rows,
                                     [](std::uint64_t, std::uint64_t, std::int64_t start, std::int64_t end, Key* out) {
                                       out[0] = static_cast<Key>(detail::open_key(start));
                                       out[1] = static_cast<Key>(detail::close_key(end));
                                     });
  auto key = [](Key e) { return e; };
  radix_sort(events, key, key_bits(events, key));

  // Runs are written straight into preallocated storage (at most one per
  // bound); a segment whose count equals the previous one extends it.
  Ends out_ends(events.size());
  Vector<std::int64_t> out_counts(events.size());
  std::size_t runs = 0;
  std::int64_t pos = 0, count = 0;
  for (const Key event : events) {
    const auto p = static_cast<std::int64_t>(event >> 1);
    if (p > pos) {
      if (runs > 0 && out_counts[runs - 1] == count) {
        out_ends[runs - 1] = p;
      } else {
        out_ends[runs] = p;
        out_counts[runs] = count;
        ++runs;
      }
      pos = p;
    }
    count += 1 - 2 * static_cast<std::int64_t>(event & 1);
  }
  out_ends.resize(runs);
  out_counts.resize(runs);
  return Rle<std::int64_t>::from_valid(std::move(out_ends), std::move(out_counts));
}

template <class Rows>
Rle<std::int64_t> sweep_count(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                              const Rows& rows, std::int64_t largest_end) {
  if (largest_end < (std::int64_t{1} << 31)) return sweep_count<std::uint32_t>(starts, ends, rows);
  return sweep_count<std::uint64_t>(starts, ends, rows);
}

// The merged count runs of sorted bounds, swept a stretch of bounds at a
// time: their number, and with Write their ends and counts too (storage
// for that number).
template <class Key>
struct CountSweep {
  std::size_t runs = 0;
  std::int64_t pos = 0, count = 0, previous = 0;

  template <bool Write>
  void feed(std::span<const Key> events, std::int64_t* ends, std::int64_t* counts) {
    // Locals, not members, in the loop: they stay in registers.
    std::size_t r = runs;
    std::int64_t at = pos, c = count, before = previous;
    for (const Key event : events) {
      const auto p = static_cast<std::int64_t>(event >> 1);
      if (p > at) {
        detail::close_segment<Write>(p, c, r, before, ends, counts);
        at = p;
      }
      c += 1 - 2 * static_cast<std::int64_t>(event & 1);
    }
    runs = r;
    pos = at;
    count = c;
    previous = before;
  }
};

// Count coverage key by key: the sweep needs only the bounds. Empty
// intervals go in too: their bounds cancel at one position, and the last
// bound is the largest end, which is where every sequence stops.
template <class Key, class Keys>
RleBatch<std::uint64_t, std::int64_t> count_by_key(const Keys& keys, std::span<const std::int64_t> starts,
                                                   std::span<const std::int64_t> ends, std::int64_t largest_end) {
  return detail::sweep_by_key<Key, std::int64_t, CountSweep<Key>>(
      keys, largest_end,
      [&](std::size_t row, Key* at) {
        at[0] = static_cast<Key>(detail::open_key(starts[row]));
        at[1] = static_cast<Key>(detail::close_key(ends[row]));
      },
      [](Key e) { return e; });
}

}  // namespace

Result<Rle<std::int64_t>> coverage_count(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                         std::optional<std::int64_t> length) {
  VELKAR_TRY(const std::int64_t largest_end, validate_intervals_max_end(starts, ends));
  const AllRows rows{starts.size()};
  Rle<std::int64_t> out = sweep_count(starts, ends, rows, largest_end);
  VELKAR_TRY_STATUS(detail::finish(out, largest_end, length, std::int64_t{0}));
  return out;
}

namespace {

template <class Keys>
Result<RleBatch<std::uint64_t, std::int64_t>> checked_count_by_key(const Keys& keys,
                                                                   std::span<const std::int64_t> starts,
                                                                   std::span<const std::int64_t> ends) {
  VELKAR_TRY(const std::int64_t largest_end, validate_intervals_max_end(starts, ends));
  const std::size_t rows = detail::keyed_rows(keys);
  if (rows != starts.size()) return std::unexpected(LengthMismatch{"keys and starts", rows, starts.size()});
  if (largest_end < (std::int64_t{1} << 31)) return count_by_key<std::uint32_t>(keys, starts, ends, largest_end);
  return count_by_key<std::uint64_t>(keys, starts, ends, largest_end);
}

}  // namespace

Result<RleBatch<std::uint64_t, std::int64_t>> coverage_count_by_key(std::span<const std::uint64_t> keys,
                                                                    std::span<const std::int64_t> starts,
                                                                    std::span<const std::int64_t> ends,
                                                                    std::optional<std::uint64_t> numbered) {
  return checked_count_by_key(detail::KeyIds{keys, nullptr, numbered}, starts, ends);
}

Result<RleBatch<std::uint64_t, std::int64_t>> coverage_count_by_key(Indices&& keys,
                                                                    std::span<const std::int64_t> starts,
                                                                    std::span<const std::int64_t> ends,
                                                                    std::optional<std::uint64_t> numbered) {
  return checked_count_by_key(detail::KeyIds{keys, &keys, numbered}, starts, ends);
}

Result<RleBatch<std::uint64_t, std::int64_t>> coverage_count_by_key(const PartKeys& keys,
                                                                    std::span<const std::int64_t> starts,
                                                                    std::span<const std::int64_t> ends) {
  return checked_count_by_key(keys, starts, ends);
}

}  // namespace velkar
