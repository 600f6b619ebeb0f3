// A keyed batch laid out again: each key's sequence moved to an output slot
// and extended to that slot's length. Coverage given the chromosome sizes is
// this, after the sweep has made each chromosome's runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "core/batch.hpp"
#include "core/identity.hpp"
#include "core/parallel.hpp"
#include "core/vector.hpp"

namespace velkar {

// `batch` with key g's runs in slot slot_of[g] of the result (distinct
// slots, fewer than lengths.size()), every slot's sequence extended with
// `pad` to lengths[slot] (a last run holding pad grows, otherwise one run is
// added) and every slot no key fills holding pad alone. Each length must
// reach its key's last run end.
//
// Keys are copied in parallel, and the pages each key's runs came from go
// back to the kernel as soon as it is copied: the source and the result
// together hold little more than one copy, never two. The result's keys are
// the slot numbers.
template <class V>
RleBatch<std::uint64_t, V> refit(RleBatch<std::uint64_t, V>&& batch, std::span<const std::uint64_t> slot_of,
                                 std::span<const std::int64_t> lengths, V pad) {
  constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();
  const std::size_t slots = lengths.size(), keys = slot_of.size();
  std::vector<std::uint64_t> key_of(slots, kEmpty);
  for (std::size_t g = 0; g < keys; ++g) key_of[slot_of[g]] = g;
  // Whether key g's sequence needs a run of pad added to reach its length.
  auto adds_run = [&](std::size_t g) {
    const std::size_t begin = batch.offsets[g], end = batch.offsets[g + 1];
    const std::int64_t length = lengths[slot_of[g]];
    if (begin == end) return length > 0;
    return batch.ends[end - 1] < length && !identical(batch.values[end - 1], pad);
  };
  RleBatch<std::uint64_t, V> out;
  out.keys.resize(slots);
  out.offsets.assign(slots + 1, 0);
  for (std::size_t s = 0; s < slots; ++s) {
    out.keys[s] = s;
    const std::uint64_t g = key_of[s];
    const std::size_t runs = g == kEmpty ? (lengths[s] > 0) : batch.offsets[g + 1] - batch.offsets[g] + adds_run(g);
    out.offsets[s + 1] = out.offsets[s] + runs;
  }
  out.ends.resize(out.offsets.back());
  out.values.resize(out.offsets.back());
  parallel_for(slots, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t s = first; s < last; ++s) {
      const std::uint64_t g = key_of[s];
      std::int64_t* ends = out.ends.data() + out.offsets[s];
      V* values = out.values.data() + out.offsets[s];
      if (g == kEmpty) {
        if (lengths[s] > 0) {
          *ends = lengths[s];
          *values = pad;
        }
        continue;
      }
      const std::size_t begin = batch.offsets[g], end = batch.offsets[g + 1];
      const bool added = adds_run(g);
      std::copy(batch.ends.begin() + static_cast<std::ptrdiff_t>(begin),
                batch.ends.begin() + static_cast<std::ptrdiff_t>(end), ends);
      std::copy(batch.values.begin() + static_cast<std::ptrdiff_t>(begin),
                batch.values.begin() + static_cast<std::ptrdiff_t>(end), values);
      const std::size_t runs = end - begin;
      if (added) {
        ends[runs] = lengths[s];
        values[runs] = pad;
      } else if (runs > 0) {
        ends[runs - 1] = std::max(ends[runs - 1], lengths[s]);
      }
      release_range(batch.ends, begin, end);
      release_range(batch.values, begin, end);
    }
    return true;
  });
  release(batch.ends);
  release(batch.values);
  return out;
}

}  // namespace velkar
