// Which interval rows take part in a sweep, and the helpers that sort and
// group them. A whole table uses every row without listing them; a key's
// sweep uses the explicit list of its rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "core/vector.hpp"

namespace velkar {

// Rows 0 .. n-1, without materialising them.
struct AllRows {
  std::size_t n = 0;
  std::size_t size() const { return n; }
  std::uint64_t operator[](std::size_t i) const { return i; }
};

// An explicit, increasing list of rows.
struct RowList {
  std::span<const std::uint64_t> rows;
  std::size_t size() const { return rows.size(); }
  std::uint64_t operator[](std::size_t i) const { return rows[i]; }
};

// Key ids as a grouping of parts in parallel leaves them: rows
// [row_starts[p], row_starts[p + 1]) of part p hold ids local to the part,
// and its local id l is key keys_of[id_starts[p] + l]. The keys number
// `keys` keys 0, 1, ... by first appearance. `owned`, when given, holds the
// local ids and is freed once they are read.
struct PartKeys {
  std::span<const std::uint16_t> local;
  std::span<const std::size_t> row_starts;
  std::span<const std::uint32_t> keys_of;
  std::span<const std::size_t> id_starts;
  std::uint64_t keys = 0;
  Vector<std::uint16_t>* owned = nullptr;
};

// Two events per non-empty interval among `rows`, in row order:
// make(local, row, start, end, out) writes the pair for the interval at
// position `local` of `rows` (row number `row`) at out[0] and out[1]. Built
// in parallel chunks (a count, then a fill at each chunk's offset), since
// writing hundreds of megabytes of events is a large part of a sweep.
//
// The bounds may be borrowed memory that another thread changes while we
// read it. The fill reads each interval once and a chunk writes at most as
// many as it counted, so a change makes a result of the intervals as they
// were read, never a write out of bounds.
template <class Event, class Rows, class Make>
Vector<Event> interval_events(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                              const Rows& rows, Make&& make) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::size_t n = rows.size();
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::size_t> offsets(chunks + 1, 0);
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      std::size_t live = 0;
      for (std::size_t l = c * kChunk; l < std::min(n, (c + 1) * kChunk); ++l) live += starts[rows[l]] < ends[rows[l]];
      offsets[c + 1] = live;
    }
    return true;
  });
  for (std::size_t c = 0; c < chunks; ++c) offsets[c + 1] += offsets[c];
  Vector<Event> events(2 * offsets[chunks]);
  std::vector<std::size_t> written(chunks, 0);
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      Event* out = events.data() + 2 * offsets[c];
      const std::size_t room = offsets[c + 1] - offsets[c];
      std::size_t live = 0;
      for (std::size_t l = c * kChunk; l < std::min(n, (c + 1) * kChunk) && live < room; ++l) {
        const std::uint64_t r = rows[l];
        const std::int64_t start = starts[r], end = ends[r];
        if (start < end) make(l, r, start, end, out + 2 * live++);
      }
      written[c] = live;
    }
    return true;
  });
  // Chunks that found fewer intervals the second time leave gaps: close them.
  std::size_t filled = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    const Event* from = events.data() + 2 * offsets[c];
    if (filled != 2 * offsets[c]) std::copy(from, from + 2 * written[c], events.data() + filled);
    filled += 2 * written[c];
  }
  events.resize(filled);
  return events;
}

// The row numbers 0 .. n-1 as a list.
Indices all(std::size_t n);

// The largest end over the rows (empty intervals included), 0 for none.
template <class Rows>
std::int64_t max_end(std::span<const std::int64_t> ends, const Rows& rows) {
  std::int64_t largest = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) largest = std::max(largest, ends[rows[i]]);
  return largest;
}

// A non-empty interval's bound (its start or its end) and its local index.
// Sweeps read positions from sorted bounds rather than through the row
// indices, which would be a cache miss per bound.
struct Bound {
  std::int64_t position;
  std::uint64_t local;
};

// Local indices (positions within `rows`) of the non-empty intervals, one
// list sorted by start and one by end.
std::pair<Indices, Indices> sorted_locals(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                          const RowList& rows);
std::pair<Indices, Indices> sorted_locals(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                          const AllRows& rows);

// Numbers the distinct keys 0, 1, ... in order of first appearance and calls
// visit(row, group number) for every row in order; returns the distinct keys.
template <class Visit>
Indices for_each_key_group(std::span<const std::uint64_t> keys, Visit&& visit) {
  constexpr std::size_t kUnseen = std::numeric_limits<std::size_t>::max();
  Indices distinct;
  auto walk = [&](auto&& slot_of) {
    for (std::size_t row = 0; row < keys.size(); ++row) {
      std::size_t& slot = slot_of(keys[row]);
      if (slot == kUnseen) {
        slot = distinct.size();
        distinct.push_back(keys[row]);
      }
      visit(row, slot);
    }
  };
  std::uint64_t largest = 0;
  for (const std::uint64_t key : keys) largest = std::max(largest, key);
  // Key ids that are small (the columnar engine numbers keys 0, 1, 2, ...)
  // index a table directly; others go through a hash map.
  if (largest < 2 * keys.size() + 1024) {
    std::vector<std::size_t> slot_of(largest + 1, kUnseen);
    walk([&](std::uint64_t key) -> std::size_t& { return slot_of[key]; });
  } else {
    std::unordered_map<std::uint64_t, std::size_t> slot_of;
    walk([&](std::uint64_t key) -> std::size_t& { return slot_of.try_emplace(key, kUnseen).first->second; });
  }
  return distinct;
}

// The distinct keys in order of first appearance, and each one's rows in
// increasing order.
std::pair<Indices, std::vector<Indices>> group_by_key(std::span<const std::uint64_t> keys);

}  // namespace velkar
