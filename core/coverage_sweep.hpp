// The machinery of the coverage sweeps (core/coverage.hpp): interval bounds
// as events, the exact running totals, the scatter of events by key, and the
// sweep of each key's sorted events into merged runs. A single sequence is
// the one-key case.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/arithmetic.hpp"
#include "core/batch.hpp"
#include "core/error.hpp"
#include "core/exact_sum.hpp"
#include "core/rle.hpp"
#include "core/rows.hpp"
#include "core/run_appender.hpp"
#include "core/sort.hpp"
#include "core/validate.hpp"

namespace velkar::detail {

// -value, exactly: IEEE negation for floats (so a - v == a + (-v) bit for
// bit, signed zeros included), two's-complement wrap for integers.
template <class T>
T negated(T value) {
  if constexpr (std::is_integral_v<T>) {
    return wrapping_sub(T{}, value);
  } else {
    return -value;
  }
}

// The running sum of the values of the intervals covering a position, fed
// each bound's value (a close carries the negated value). Integers add with
// wrapping, which is exact. Floats add exactly too, as integers of the
// values' smallest unit (or, for values too far apart in magnitude, in an
// ExactSum), so each position gets its own intervals' sum correctly rounded,
// whatever values have left before, and exactly zero where only zero values
// lie. Infinities and NaN are counted apart (NonFiniteCounts).
template <class T, bool Float = std::is_floating_point_v<T>>
struct SweepTotal {
  T total{};

  void add(T value, bool) { total = wrapping_add(total, value); }
  T value() const { return total; }
};

template <class T>
struct SweepTotal<T, true> {
  FixedScale scale;
  unsigned __int128 fixed = 0;
  // Only for values too far apart for the fixed scale; kept apart so that
  // the common total stays small enough to live in registers.
  std::optional<ExactSum> exact;
  NonFiniteCounts non_finite;

  void add(T value, bool close) {
    const auto x = static_cast<double>(value);
    if ((std::bit_cast<std::uint64_t>(x) & kExponent) == kExponent) {
      // A close carries the negated value: count the interval's own.
      non_finite.add(close ? -x : x, close ? -1 : 1);
    } else if (scale.fits) {
      fixed += static_cast<unsigned __int128>(scale.scaled_finite(x));
    } else {
      exact->add(x, 1);
    }
  }

  T value() const {
    if (non_finite.any()) [[unlikely]]
      return static_cast<T>(non_finite.value());
    return static_cast<T>(scale.fits ? scale.to_double(static_cast<__int128>(fixed)) : exact->value());
  }

 private:
  static constexpr std::uint64_t kExponent = std::uint64_t{0x7ff} << 52;
};

// The running total that sums `values` exactly: for floats, the scale of
// their smallest unit, found in parallel.
template <class T>
SweepTotal<T> sweep_total(std::span<const T> values) {
  SweepTotal<T> total;
  if constexpr (std::is_floating_point_v<T>) {
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::vector<FixedScaleFinder> finders((values.size() + kChunk - 1) / kChunk);
    parallel_for(finders.size(), 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t c = first; c < last; ++c) {
        const std::size_t end = std::min(values.size(), (c + 1) * kChunk);
        for (std::size_t i = c * kChunk; i < end; ++i) finders[c].see(static_cast<double>(values[i]));
      }
      return true;
    });
    FixedScaleFinder all;
    for (const FixedScaleFinder& finder : finders) all.merge(finder);
    // A position's total counts each interval at most once.
    total.scale = all.scale(values.size());
    if (!total.scale.fits) total.exact.emplace();
  }
  return total;
}

// One interval bound: its position and whether it opens or closes, packed
// as position * 2 + (1 for a close), so that at one position the opens sort
// before the closes; and the interval's value.
template <class Key, class T>
struct __attribute__((packed)) Event {
  Key key;
  T value;
};

inline std::uint64_t open_key(std::int64_t position) { return static_cast<std::uint64_t>(position) << 1; }
inline std::uint64_t close_key(std::int64_t position) { return (static_cast<std::uint64_t>(position) << 1) | 1; }

// How many keys `keys` numbers when its ids number them 0, 1, 2, ... by
// first appearance (as the columnar engine's do): when each id is at most
// the number of distinct ids before it. Chunks check in parallel: each finds
// its largest id and the largest of its ids that exceed every id before
// them within it; the chunks before must already number past that one.
inline std::optional<std::uint64_t> numbered_keys(std::span<const std::uint64_t> keys) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::size_t chunks = (keys.size() + kChunk - 1) / kChunk;
  // seen: one past the chunk's largest id; needs: the number of keys the
  // chunks before must have numbered.
  struct Summary {
    std::uint64_t seen = 0, needs = 0;
  };
  std::vector<Summary> summaries(chunks);
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      std::uint64_t seen = 0, needs = 0;
      const std::size_t end = std::min(keys.size(), (c + 1) * kChunk);
      for (std::size_t row = c * kChunk; row < end; ++row) {
        const std::uint64_t key = keys[row];
        needs = key > seen ? std::max(needs, key) : needs;
        seen = std::max(seen, key + 1);
      }
      summaries[c] = {seen, needs};
    }
    return true;
  });
  std::uint64_t numbered = 0;
  for (const Summary& summary : summaries) {
    if (summary.needs > numbered) return std::nullopt;
    numbered = std::max(numbered, summary.seen);
  }
  return numbered;
}

// The key id of each interval, as the keyed sweeps take them. `owned`,
// when given, holds the ids and is freed once they are read. `numbered`,
// when given, is how many keys the ids number 0, 1, ... by first appearance
// (a grouping's own ids), which then needs no check.
struct KeyIds {
  std::span<const std::uint64_t> ids;
  Indices* owned = nullptr;
  std::optional<std::uint64_t> numbered;
};

// Each row's group number: the key ids themselves when they already number
// keys by first appearance.
inline std::pair<Indices, Indices> group_numbers(const KeyIds& keys) {
  std::pair<Indices, Indices> out;
  auto& [distinct, groups] = out;
  if (const std::optional<std::uint64_t> numbered = keys.numbered ? keys.numbered : numbered_keys(keys.ids)) {
    distinct.resize(*numbered);
    std::iota(distinct.begin(), distinct.end(), std::uint64_t{0});
    return out;
  }
  groups.resize(keys.ids.size());
  distinct = for_each_key_group(keys.ids, [&](std::size_t row, std::size_t g) { groups[row] = g; });
  return out;
}

// Calls each(g, w) for groups 0 .. sizes.size()-1 in parallel, largest
// first, on workers w = 0 .. workers-1: with a few dozen groups of very
// different sizes (chromosomes), handing them out in a fixed split leaves
// one worker alone on a large tail. A caller keeps each worker's working
// storage by w, across the groups it takes.
template <class Each>
void for_each_group_largest_first(std::span<const std::size_t> sizes, std::size_t workers, Each&& each) {
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  std::atomic<std::size_t> next{0};
  parallel_for(workers, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t w = first; w < last; ++w) {
      for (std::size_t i = next++; i < order.size(); i = next++) each(order[i], w);
    }
    return true;
  });
}

// How the scatter reads the key of each row: in chunks of rows, in order,
// whose rows hold ids local to their chunk (local(row), below locals(c)),
// each naming the group group(c, id).
//
// Global key ids: every chunk's ids are the groups themselves.
struct GroupChunks {
  std::span<const std::uint64_t> group_of;
  std::size_t groups, chunks;
  std::size_t count() const { return chunks; }
  std::pair<std::size_t, std::size_t> range(std::size_t c) const {
    const std::size_t n = group_of.size();
    return {n * c / chunks, n * (c + 1) / chunks};
  }
  std::size_t locals(std::size_t) const { return groups; }
  std::uint64_t local(std::size_t row) const { return group_of[row]; }
  std::uint64_t group(std::size_t, std::uint64_t id) const { return id; }
};

// Part key ids: a chunk is a part, so the scatter maps each row's local id
// through its part's few keys, and no pass renumbers the rows.
struct PartChunks {
  const PartKeys& keys;
  std::size_t count() const { return keys.row_starts.size() - 1; }
  std::pair<std::size_t, std::size_t> range(std::size_t c) const {
    return {keys.row_starts[c], keys.row_starts[c + 1]};
  }
  std::size_t locals(std::size_t c) const { return keys.id_starts[c + 1] - keys.id_starts[c]; }
  std::uint64_t local(std::size_t row) const { return keys.local[row]; }
  std::uint64_t group(std::size_t c, std::uint64_t id) const { return keys.keys_of[keys.id_starts[c] + id]; }
};

// All rows under one key: a single sequence's coverage, as the one-key case
// of the keyed sweep. Its chunks only split the scatter's work.
struct OneKey {
  std::size_t rows;
};

struct OneKeyChunks {
  std::size_t rows, chunks;
  std::size_t count() const { return chunks; }
  std::pair<std::size_t, std::size_t> range(std::size_t c) const {
    return {rows * c / chunks, rows * (c + 1) / chunks};
  }
  std::size_t locals(std::size_t) const { return 1; }
  std::uint64_t local(std::size_t) const { return 0; }
  std::uint64_t group(std::size_t, std::uint64_t) const { return 0; }
};

// Every group's events in one block, group g's at [starts[g], starts[g+1]).
// A block this size comes in huge pages, which are first written several
// times faster than small ones; a list per group would put the many groups
// below a few megabytes (half the events, over a genome) in small pages.
template <class Event>
struct GroupEvents {
  Vector<Event> block;
  std::vector<std::size_t> starts;

  std::size_t groups() const { return starts.size() - 1; }
  std::size_t size(std::size_t g) const { return starts[g + 1] - starts[g]; }
  Event* data(std::size_t g) { return block.data() + starts[g]; }
};

// Scatters each row's bounds straight into its group's events
// (write_bounds(row, two events)): a parallel counting scatter. Chunks
// count their rows per local id, the counts become each chunk's write
// positions within the group (chunks in order, which keeps rows in order),
// then the chunks write their bounds.
template <class Event, class Chunks, class WriteBounds>
GroupEvents<Event> scatter_by_group(const Chunks& chunks, std::size_t groups, WriteBounds&& write_bounds) {
  const std::size_t count = chunks.count();
  std::vector<std::size_t> base(count + 1, 0);
  for (std::size_t c = 0; c < count; ++c) base[c + 1] = base[c] + chunks.locals(c);
  std::vector<std::size_t> position(base[count], 0);
  parallel_for(count, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      const auto [begin, end] = chunks.range(c);
      std::size_t* counts = position.data() + base[c];
      for (std::size_t row = begin; row < end; ++row) ++counts[chunks.local(row)];
    }
    return true;
  });
  std::vector<std::size_t> total(groups, 0);
  for (std::size_t c = 0; c < count; ++c) {
    for (std::size_t id = 0; id < chunks.locals(c); ++id) {
      std::size_t& at = position[base[c] + id];
      std::size_t& sum = total[chunks.group(c, id)];
      const std::size_t rows = at;
      at = sum;
      sum += rows;
    }
  }
  GroupEvents<Event> events;
  events.starts.assign(groups + 1, 0);
  for (std::size_t g = 0; g < groups; ++g) events.starts[g + 1] = events.starts[g] + 2 * total[g];
  events.block.resize(events.starts.back());
  parallel_for(count, 1, [&](std::size_t first, std::size_t last) {
    std::vector<Event*> next;
    for (std::size_t c = first; c < last; ++c) {
      next.resize(chunks.locals(c));
      for (std::size_t id = 0; id < next.size(); ++id) {
        next[id] = events.data(chunks.group(c, id)) + 2 * position[base[c] + id];
      }
      const auto [begin, end] = chunks.range(c);
      for (std::size_t row = begin; row < end; ++row) {
        Event*& at = next[chunks.local(row)];
        write_bounds(row, at);
        at += 2;
      }
    }
    return true;
  });
  return events;
}

// Coverage group by group from each group's events, as scatter_by_group
// leaves them: each is sorted by key_of(event) and swept twice by a Sweep
// (feed<Write>(events, ends, values) over stretches of events in order,
// then runs): once with no storage, to count the group's runs, once to
// write them where they belong in the batch. Nothing is copied after the
// sweep, and a group's events go back to the kernel once swept, so the
// memory beyond the output stays a fraction of it. Every group's events
// sort on the bits of the largest end over all groups: at an even density
// of intervals, that spreads each group's events over radix buckets of the
// same size, and it needs no pass to find each group's largest.
// Every group's sweep starts as a copy of `prototype`.
template <class Event, class V, class Sweep, class KeyOf>
void sweep_groups(RleBatch<std::uint64_t, V>& out, GroupEvents<Event>& events, std::int64_t largest_end, KeyOf key_of,
                  const Sweep& prototype) {
  const std::size_t groups = events.groups(), n = events.block.size();
  const int bits = std::bit_width(close_key(largest_end));
  if (groups == 1) {
    // One sequence (all rows under one key): nothing else shares the
    // storage, so its runs are written in one sweep into room for the most
    // it can have, one per event, rather than counted first.
    Vector<Event> scratch(n);
    const Event* done = radix_sort(events.data(0), scratch.data(), n, key_of, bits);
    out.ends.resize(n);
    out.values.resize(n);
    Sweep written = prototype;
    written.template feed<true>(std::span<const Event>(done, n), out.ends.data(), out.values.data());
    out.ends.resize(written.runs);
    out.values.resize(written.runs);
    out.offsets.assign({0, written.runs});
    return;
  }
  std::vector<std::size_t> sizes(groups);
  for (std::size_t g = 0; g < groups; ++g) sizes[g] = events.size(g);
  std::vector<std::size_t> runs(groups);
  // When no group holds more than a worker's share of the events, the
  // groups alone keep every worker busy: each group's buckets are then
  // sorted one after another and counted while still in cache. Otherwise
  // the large group's buckets are sorted in parallel and counted after.
  const std::size_t largest = *std::max_element(sizes.begin(), sizes.end());
  const bool one_worker_per_group = largest * parallel_workers() <= n;
  const std::size_t workers = std::min(parallel_workers(), groups);
  // A worker sorts with one scratch, at first storage as large as its first
  // (largest) group's events. A sort that leaves a group's events in the
  // scratch gives the worker that group's own range as the next scratch,
  // so the events are written fresh only once.
  struct Scratch {
    Vector<Event> first;
    Event* at = nullptr;
    std::size_t size = 0;
  };
  std::vector<Scratch> scratch(workers);
  // Where each group's sorted events are: its own range, or a scratch.
  std::vector<const Event*> sorted(groups);
  for_each_group_largest_first(sizes, workers, [&](std::size_t g, std::size_t w) {
    Scratch& s = scratch[w];
    if (!s.at) {
      s.first.resize(sizes[g]);
      s.at = s.first.data();
      s.size = sizes[g];
    }
    Event* const items = events.data(g);
    Sweep counted = prototype;
    const Event* done;
    if (one_worker_per_group) {
      done = radix_sort_visiting(items, s.at, sizes[g], key_of, bits, [&](std::span<const Event> part) {
        counted.template feed<false>(part, nullptr, nullptr);
      });
    } else {
      done = radix_sort(items, s.at, sizes[g], key_of, bits);
      counted.template feed<false>(std::span<const Event>(done, sizes[g]), nullptr, nullptr);
    }
    if (done != items) {
      s.at = items;
      s.size = sizes[g];
    }
    sorted[g] = done;
    runs[g] = counted.runs;
  });
  for (const Scratch& s : scratch) release_items(s.at, s.at + s.size);
  out.offsets.resize(groups + 1);
  for (std::size_t g = 0; g < groups; ++g) out.offsets[g + 1] = out.offsets[g] + runs[g];
  out.ends.resize(out.offsets.back());
  out.values.resize(out.offsets.back());
  for_each_group_largest_first(sizes, workers, [&](std::size_t g, std::size_t) {
    Sweep written = prototype;
    written.template feed<true>(std::span<const Event>(sorted[g], sizes[g]), out.ends.data() + out.offsets[g],
                                out.values.data() + out.offsets[g]);
    release_items(sorted[g], sorted[g] + sizes[g]);
  });
}

// Coverage key by key of rows keyed by global ids: the scatter, then the
// sweeps. Owned key ids are freed as soon as the bounds are scattered.
template <class Event, class V, class Sweep, class WriteBounds, class KeyOf>
RleBatch<std::uint64_t, V> sweep_by_key(const KeyIds& keys, std::int64_t largest_end, WriteBounds&& write_bounds,
                                        KeyOf key_of, const Sweep& prototype = {}) {
  RleBatch<std::uint64_t, V> out;
  auto [distinct, numbers] = group_numbers(keys);
  const std::span<const std::uint64_t> group_of = numbers.empty() ? keys.ids : std::span<const std::uint64_t>(numbers);
  const std::size_t n = keys.ids.size(), groups = distinct.size();
  out.keys = std::move(distinct);
  if (groups == 0) return out;
  // Chunks of about 65,536 rows, fewer when there are many groups: each
  // chunk holds a write position per group.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::size_t chunks = std::max<std::size_t>(1, std::min((n + kChunk - 1) / kChunk, 4 * n / groups));
  GroupEvents<Event> events = scatter_by_group<Event>(GroupChunks{group_of, groups, chunks}, groups, write_bounds);
  release(numbers);
  if (keys.owned) release(*keys.owned);
  sweep_groups<Event, V, Sweep>(out, events, largest_end, key_of, prototype);
  return out;
}

// The same of rows keyed part by part.
template <class Event, class V, class Sweep, class WriteBounds, class KeyOf>
RleBatch<std::uint64_t, V> sweep_by_key(const PartKeys& keys, std::int64_t largest_end, WriteBounds&& write_bounds,
                                        KeyOf key_of, const Sweep& prototype = {}) {
  RleBatch<std::uint64_t, V> out;
  out.keys.resize(keys.keys);
  std::iota(out.keys.begin(), out.keys.end(), std::uint64_t{0});
  if (keys.keys == 0) return out;
  GroupEvents<Event> events = scatter_by_group<Event>(PartChunks{keys}, keys.keys, write_bounds);
  if (keys.owned) release(*keys.owned);
  sweep_groups<Event, V, Sweep>(out, events, largest_end, key_of, prototype);
  return out;
}

// The same of rows all under one key.
template <class Event, class V, class Sweep, class WriteBounds, class KeyOf>
RleBatch<std::uint64_t, V> sweep_by_key(const OneKey& keys, std::int64_t largest_end, WriteBounds&& write_bounds,
                                        KeyOf key_of, const Sweep& prototype = {}) {
  RleBatch<std::uint64_t, V> out;
  out.keys.assign(1, 0);
  if (keys.rows == 0) {
    out.offsets.push_back(0);
    return out;
  }
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const OneKeyChunks chunks{keys.rows, (keys.rows + kChunk - 1) / kChunk};
  GroupEvents<Event> events = scatter_by_group<Event>(chunks, 1, write_bounds);
  sweep_groups<Event, V, Sweep>(out, events, largest_end, key_of, prototype);
  return out;
}

// The one sequence of a one-key sweep, grown to `length` when given.
template <class V>
Result<Rle<V>> only_sequence(RleBatch<std::uint64_t, V>&& batch, std::optional<std::int64_t> length, V uncovered) {
  Rle<V> rle = Rle<V>::from_valid(std::move(batch.ends), std::move(batch.values));
  if (length) VELKAR_TRY_STATUS(rle.extend_to(*length, std::move(uncovered)));
  return rle;
}

// The number of rows `keys` keys.
inline std::size_t keyed_rows(const KeyIds& keys) { return keys.ids.size(); }
inline std::size_t keyed_rows(const PartKeys& keys) { return keys.local.size(); }
inline std::size_t keyed_rows(const OneKey& keys) { return keys.rows; }

// The merged sum runs of sorted (bound, value) events, swept a stretch of
// events at a time: their number, and with Write their ends and values too
// (storage for that number). V is T, or std::optional<T> when positions no
// interval covers are absent rather than zero.
template <class Key, class E, class T, class V = T>
struct SumSweep {
  static constexpr bool kAbsentWhereUncovered = !std::is_same_v<V, T>;
  std::size_t runs = 0;
  std::int64_t pos = 0, count = 0;
  SweepTotal<T> total{};
  V previous{};

  template <bool Write>
  void feed(std::span<const Event<Key, E>> events, std::int64_t* ends, V* values) {
    // Locals, not members, in the loop: they stay in registers.
    RunAppender<V, Write> out{ends, values, runs, previous};
    std::int64_t at = pos, c = count;
    SweepTotal<T> v = total;
    for (const Event<Key, E>& event : events) {
      const auto p = static_cast<std::int64_t>(event.key >> 1);
      if (p > at) {
        if constexpr (kAbsentWhereUncovered) {
          out.append(p, c > 0 ? V(v.value()) : V());
        } else {
          out.append(p, v.value());
        }
        at = p;
      }
      v.add(static_cast<T>(event.value), event.key & 1);
      if constexpr (kAbsentWhereUncovered) c += 1 - 2 * static_cast<std::int64_t>(event.key & 1);
    }
    runs = out.runs;
    pos = at;
    count = c;
    total = v;
    previous = out.last;
  }
};

// Sum coverage key by key, events carrying their values as E, which holds
// every value and its negation exactly (T itself, or a narrower integer when
// the values all fit one). An empty interval's bounds carry the identity of
// addition (-0.0 for floats), so they change no sum and split no run, and
// the last bound is the largest end, where every sequence stops.
template <class Key, class E, class T, class V, class Keys>
RleBatch<std::uint64_t, V> sum_by_key_as(const Keys& keys, std::span<const std::int64_t> starts,
                                         std::span<const std::int64_t> ends, std::span<const T> values,
                                         std::int64_t largest_end) {
  using Sweep = SumSweep<Key, E, T, V>;
  Sweep prototype;
  prototype.total = sweep_total(values);
  return sweep_by_key<Event<Key, E>, V, Sweep>(
      keys, largest_end,
      [&](std::size_t row, Event<Key, E>* at) {
        const std::int64_t start = starts[row], end = ends[row];
        const E value = start < end ? static_cast<E>(values[row]) : negated(E{});
        at[0] = {static_cast<Key>(open_key(start)), value};
        at[1] = {static_cast<Key>(close_key(end)), start < end ? negated(value) : value};
      },
      [](const Event<Key, E>& e) { return e.key; }, prototype);
}

// Whether every value lies in (INT32_MIN, INT32_MAX], where it and its
// negation are exact in 32 bits.
template <class T>
bool fits_int32_negated(std::span<const T> values) {
  std::atomic<bool> fits{true};
  parallel_for(values.size(), std::size_t{1} << 16, [&](std::size_t first, std::size_t last) {
    bool all = true;
    for (std::size_t i = first; i < last; ++i) {
      all &=
          values[i] > std::numeric_limits<std::int32_t>::min() && values[i] <= std::numeric_limits<std::int32_t>::max();
    }
    if (!all) fits = false;
    return all;
  });
  return fits;
}

// Sum coverage key by key, with the narrowest events that hold the values.
template <class Key, class T, class V, class Keys>
RleBatch<std::uint64_t, V> sum_by_key(const Keys& keys, std::span<const std::int64_t> starts,
                                      std::span<const std::int64_t> ends, std::span<const T> values,
                                      std::int64_t largest_end) {
  // Scores and counts fit in 32 bits: events of 8 bytes rather than 12 move
  // a third fewer bytes through the sort.
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (fits_int32_negated(values)) {
      return sum_by_key_as<Key, std::int32_t, T, V>(keys, starts, ends, values, largest_end);
    }
  }
  return sum_by_key_as<Key, T, T, V>(keys, starts, ends, values, largest_end);
}

template <class T, class V = T, class Keys>
Result<RleBatch<std::uint64_t, V>> checked_sum_by_key(const Keys& keys, std::span<const std::int64_t> starts,
                                                      std::span<const std::int64_t> ends, std::span<const T> values) {
  VELKAR_TRY(const std::int64_t largest_end, validate_intervals_max_end(starts, ends));
  const std::size_t rows = keyed_rows(keys);
  if (rows != starts.size()) return std::unexpected(LengthMismatch{"keys and starts", rows, starts.size()});
  if (values.size() != rows) return std::unexpected(LengthMismatch{"values and starts", values.size(), rows});
  if (largest_end < (std::int64_t{1} << 31)) {
    return sum_by_key<std::uint32_t, T, V>(keys, starts, ends, values, largest_end);
  }
  return sum_by_key<std::uint64_t, T, V>(keys, starts, ends, values, largest_end);
}

}  // namespace velkar::detail
