// Prefix sums of integer run values weighted by their run lengths, so that
// many slices of a sequence each sum in constant time from two lookups
// instead of a walk over every run they overlap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/parallel.hpp"
#include "core/vector.hpp"

namespace velkar {

// The sum of value * length over the runs of one or more sequences laid end
// to end (sequence s holds runs offsets[s] .. offsets[s+1]-1, each sequence's
// ends counting from 0), wrapping in 64 bits as integer sums do. Runs are
// summed in chunks, each from zero and in parallel, in one pass; a chunk's
// offset (the sum of the chunks before it) is added when a sum is read, so
// no second pass is needed.
class RunSums {
 public:
  template <class T>
    requires std::is_integral_v<T>
  RunSums(std::span<const std::int64_t> ends, const T* values, std::span<const std::uint64_t> offsets);

  // The sum over runs 0 .. i-1, for i up to the number of runs: runs first
  // .. last sum to before(last + 1) - before(first).
  std::uint64_t before(std::size_t i) const { return within_[i] + offsets_[i / kChunk]; }

  // Whether every slice's sum and every partial sum on the way lie within
  // 2^53 in magnitude, where adding a slice's runs in doubles one by one is
  // exact and gives that same integer.
  bool exact_in_double() const { return exact_in_double_; }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  Vector<std::uint64_t> within_;
  std::vector<std::uint64_t> offsets_;
  bool exact_in_double_ = false;
};

template <class T>
  requires std::is_integral_v<T>
RunSums::RunSums(std::span<const std::int64_t> ends, const T* values, std::span<const std::uint64_t> offsets) {
  const std::size_t m = ends.size();
  // One chunk past the last run's: before(m) reads it when m ends a chunk.
  const std::size_t chunks = m / kChunk + 1;
  within_.resize(m + 1);
  offsets_.resize(chunks);
  // The largest magnitude of a value and the longest sequence, per chunk.
  std::vector<std::pair<std::uint64_t, std::int64_t>> largest(chunks);
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      const std::size_t begin = c * kChunk, end = std::min(m, begin + kChunk);
      // The sequence holding run `begin`, past any empty ones.
      std::size_t s =
          static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), begin) - offsets.begin()) - 1;
      std::int64_t previous = begin == offsets[s] ? 0 : ends[begin - 1], longest = 0;
      std::uint64_t sum = 0, most = 0;
      for (std::size_t i = begin; i < end; ++i) {
        if (i == offsets[s + 1]) {
          while (offsets[s + 1] == i) ++s;
          previous = 0;
        }
        within_[i] = sum;
        sum += static_cast<std::uint64_t>(values[i]) * static_cast<std::uint64_t>(ends[i] - previous);
        previous = ends[i];
        longest = std::max(longest, ends[i]);
        std::uint64_t magnitude = static_cast<std::uint64_t>(values[i]);
        if constexpr (std::is_signed_v<T>) magnitude = values[i] < 0 ? 0 - magnitude : magnitude;
        most = std::max(most, magnitude);
      }
      // The chunk holding position m (empty when m starts one) ends with it.
      if (c + 1 == chunks) within_[m] = sum;
      offsets_[c] = sum;
      largest[c] = {most, longest};
    }
    return true;
  });
  std::uint64_t running = 0, most = 0;
  std::int64_t longest = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    offsets_[c] = std::exchange(running, running + offsets_[c]);
    most = std::max(most, largest[c].first);
    longest = std::max(longest, largest[c].second);
  }
  // A slice covers at most one whole sequence, so its sum and partial sums
  // are bounded by the largest magnitude times the longest sequence.
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  exact_in_double_ = longest == 0 || most <= kExact / static_cast<std::uint64_t>(longest);
}

}  // namespace velkar
