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

// The merged count runs of sorted bounds: their number, and with Write
// their ends and counts too (storage for that number).
template <bool Write, class Key>
std::size_t swept_counts(const Vector<Key>& events, std::int64_t* ends, std::int64_t* counts) {
  std::size_t runs = 0;
  std::int64_t pos = 0, count = 0, previous = 0;
  for (const Key event : events) {
    const auto p = static_cast<std::int64_t>(event >> 1);
    if (p > pos) {
      if (runs > 0 && previous == count) {
        if constexpr (Write) ends[runs - 1] = p;
      } else {
        if constexpr (Write) {
          ends[runs] = p;
          counts[runs] = count;
        }
        previous = count;
        ++runs;
      }
      pos = p;
    }
    count += 1 - 2 * static_cast<std::int64_t>(event & 1);
  }
  return runs;
}

// Count coverage key by key. Each key's bounds are scattered straight into
// its own event list, which is sorted and swept twice: once to count its
// runs, once to write them where they belong in the batch. Nothing is copied
// after the sweep, and a key's events are freed once swept, so the memory
// beyond the output stays a fraction of it (`owned`, when given, holds the
// key ids and is freed once the bounds are scattered). Empty intervals go in too: their
// bounds cancel at one position, and the last bound is the largest end,
// which is where every sequence stops.
template <class Key>
RleBatch<std::uint64_t, std::int64_t> count_by_key(std::span<const std::uint64_t> keys,
                                                   std::span<const std::int64_t> starts,
                                                   std::span<const std::int64_t> ends, Indices* owned) {
  RleBatch<std::uint64_t, std::int64_t> out;
  auto [distinct, numbers] = detail::group_numbers(keys);
  const std::span<const std::uint64_t> group_of = numbers.empty() ? keys : std::span<const std::uint64_t>(numbers);
  const std::size_t n = keys.size(), groups = distinct.size();
  out.keys = std::move(distinct);
  if (groups == 0) return out;
  // A parallel counting scatter: chunks count their rows per group, the
  // counts become each chunk's write positions within the group (chunks in
  // order, which keeps rows in order), then the chunks write their bounds.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::size_t chunks = std::max<std::size_t>(1, std::min((n + kChunk - 1) / kChunk, 4 * n / groups));
  auto chunk_range = [&](std::size_t c) { return std::pair{n * c / chunks, n * (c + 1) / chunks}; };
  std::vector<std::size_t> position(chunks * groups, 0);
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      const auto [begin, end] = chunk_range(c);
      for (std::size_t row = begin; row < end; ++row) ++position[c * groups + group_of[row]];
    }
    return true;
  });
  std::vector<Vector<Key>> events(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    std::size_t total = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
      const std::size_t count = position[c * groups + g];
      position[c * groups + g] = total;
      total += count;
    }
    events[g].resize(2 * total);
  }
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      const auto [begin, end] = chunk_range(c);
      std::size_t* next = position.data() + c * groups;
      for (std::size_t row = begin; row < end; ++row) {
        const std::uint64_t g = group_of[row];
        Key* at = events[g].data() + 2 * next[g]++;
        at[0] = static_cast<Key>(detail::open_key(starts[row]));
        at[1] = static_cast<Key>(detail::close_key(ends[row]));
      }
    }
    return true;
  });
  Indices().swap(numbers);
  if (owned) Indices().swap(*owned);
  std::vector<std::size_t> runs(groups);
  parallel_for(groups, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t g = first; g < last; ++g) {
      auto key = [](Key e) { return e; };
      radix_sort(events[g], key, key_bits(events[g], key));
      runs[g] = swept_counts<false>(events[g], nullptr, nullptr);
    }
    return true;
  });
  out.offsets.resize(groups + 1);
  for (std::size_t g = 0; g < groups; ++g) out.offsets[g + 1] = out.offsets[g] + runs[g];
  out.ends.resize(out.offsets.back());
  out.values.resize(out.offsets.back());
  parallel_for(groups, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t g = first; g < last; ++g) {
      swept_counts<true>(events[g], out.ends.data() + out.offsets[g], out.values.data() + out.offsets[g]);
      release(events[g]);
    }
    return true;
  });
  return out;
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

Result<RleBatch<std::uint64_t, std::int64_t>> checked_count_by_key(std::span<const std::uint64_t> keys,
                                                                   std::span<const std::int64_t> starts,
                                                                   std::span<const std::int64_t> ends, Indices* owned) {
  VELKAR_TRY(const std::int64_t largest_end, validate_intervals_max_end(starts, ends));
  if (keys.size() != starts.size())
    return std::unexpected(LengthMismatch{"keys and starts", keys.size(), starts.size()});
  if (largest_end < (std::int64_t{1} << 31)) return count_by_key<std::uint32_t>(keys, starts, ends, owned);
  return count_by_key<std::uint64_t>(keys, starts, ends, owned);
}

}  // namespace

Result<RleBatch<std::uint64_t, std::int64_t>> coverage_count_by_key(std::span<const std::uint64_t> keys,
                                                                    std::span<const std::int64_t> starts,
                                                                    std::span<const std::int64_t> ends) {
  return checked_count_by_key(keys, starts, ends, nullptr);
}

Result<RleBatch<std::uint64_t, std::int64_t>> coverage_count_by_key(Indices&& keys,
                                                                    std::span<const std::int64_t> starts,
                                                                    std::span<const std::int64_t> ends) {
  return checked_count_by_key(keys, starts, ends, &keys);
}

}  // namespace velkar
