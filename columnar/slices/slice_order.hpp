// The order slices are walked in and their split over the shared pool.
// Slices are visited in increasing start order within each sequence, so that
// run ends and values are read almost sequentially and a finger carries from
// one slice to the next; each result still lands in its slice's own slot.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "columnar/slices/slice_locator.hpp"
#include "core/parallel.hpp"
#include "core/sort.hpp"
#include "core/vector.hpp"

namespace velkar_arrow {

// Slices are split into parallel tasks of at least this many.
inline constexpr std::size_t kMinSlicesPerTask = 1024;

// A locator whose slices read sequences of a batch: sequence_of(k) numbers
// slice k's sequence out of sequences(), and prefetch(k) fetches what
// locating slice k reads.
template <class Locator>
concept KeyedLocator = requires(const Locator& l) { l.sequence_of(0); };

namespace slice_order {

template <class Locator>
bool ascending_within_sequences(const SliceLocator<Locator>& slices);
template <class Locator>
velkar::Indices walk_order(const SliceLocator<Locator>& slices);

}  // namespace slice_order

// Calls each(k, finger) once for every slice, in parallel, with one finger
// per task. Slices already in walk order (windows usually are, one sequence
// after another) are walked as given; others are sorted when there are
// enough of them for the sort to pay, else walked as given without a finger.
template <class Locator, class Each>
void for_each_slice(const SliceLocator<Locator>& slices, Each&& each) {
  const std::size_t n = slices.size();
  const std::span<const std::int64_t> starts = slices.starts(), ends = slices.ends();
  const bool in_order = slice_order::ascending_within_sequences(slices);
  velkar::Indices order;
  if (!in_order && n >= kMinSlicesPerTask) order = slice_order::walk_order(slices);
  // Each task's walk is flattened into one function: locating, reducing and
  // storing a slice are then one loop body, with no call per slice (as calls,
  // they cost a few percent more instructions per slice).
  velkar::parallel_for(n, kMinSlicesPerTask, [&](std::size_t begin, std::size_t end) __attribute__((flatten)) {
    if (!in_order && order.empty()) {
      for (std::size_t k = begin; k < end; ++k) {
        Finger fresh;  // input order: starts may go back, so no finger
        each(k, fresh);
      }
      return true;
    }
    Finger finger;
    // In sorted order the slice bounds are read at random: fetch them a few
    // slices ahead so their cache misses overlap with the work.
    constexpr std::size_t kAhead = 16;
    for (std::size_t p = begin; p < end; ++p) {
      if (!in_order && p + kAhead < end) {
        const std::size_t ahead = order[p + kAhead];
        __builtin_prefetch(&starts[ahead]);
        __builtin_prefetch(&ends[ahead]);
        if constexpr (KeyedLocator<Locator>) slices.locator().prefetch(ahead);
      }
      each(in_order ? p : order[p], finger);
    }
    return true;
  });
}

namespace slice_order {

// Whether no slice starts before the one before it in the same sequence,
// checked in parallel.
template <class Locator>
bool ascending_within_sequences(const SliceLocator<Locator>& slices) {
  const std::span<const std::int64_t> starts = slices.starts();
  if constexpr (!KeyedLocator<Locator>) {
    return velkar::is_ascending(starts);
  } else {
    const Locator& locator = slices.locator();
    const std::size_t pairs = starts.size() < 2 ? 0 : starts.size() - 1;
    std::atomic<bool> descends{false};
    velkar::parallel_for(pairs, std::size_t{1} << 16, [&](std::size_t first, std::size_t last) {
      bool down = false;
      for (std::size_t i = first; i < last; ++i) {
        down |= starts[i + 1] < starts[i] && locator.sequence_of(i + 1) == locator.sequence_of(i);
      }
      if (down) descends = true;
      return !down;
    });
    return !descends;
  }
}

// The slices by sequence, then by start, when a sequence number and a
// start fit one sortable number together; else by start alone.
template <class Locator>
velkar::Indices walk_order(const SliceLocator<Locator>& slices) {
  const std::span<const std::int64_t> starts = slices.starts();
  if constexpr (KeyedLocator<Locator>) {
    const Locator& locator = slices.locator();
    const std::int64_t largest = *std::max_element(starts.begin(), starts.end());
    const int start_bits = std::bit_width(static_cast<std::uint64_t>(largest));
    if (std::bit_width(locator.sequences()) + start_bits <= 62) {
      velkar::Ends keys(starts.size());
      velkar::parallel_for(keys.size(), std::size_t{1} << 16, [&](std::size_t first, std::size_t last) {
        for (std::size_t k = first; k < last; ++k) {
          keys[k] = static_cast<std::int64_t>(locator.sequence_of(k) << start_bits) | starts[k];
        }
        return true;
      });
      return velkar::sorted_order(keys);
    }
  }
  return velkar::sorted_order(starts);
}

}  // namespace slice_order

}  // namespace velkar_arrow
