// Prefix sums of integer run values weighted by their run lengths, so that
// many slices of one sequence each sum in constant time from two lookups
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

// The sum of value * length over runs, wrapping in 64 bits as integer sums
// do. Runs are summed in chunks, each from zero and in parallel, in one pass;
// a chunk's offset (the sum of the chunks before it) is added when a sum is
// read, so no second pass is needed.
class RunSums {
 public:
  template <class T>
    requires std::is_integral_v<T>
  RunSums(std::span<const std::int64_t> ends, const T* values);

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
RunSums::RunSums(std::span<const std::int64_t> ends, const T* values) {
  const std::size_t m = ends.size();
  // One chunk past the last run's: before(m) reads it when m ends a chunk.
  const std::size_t chunks = m / kChunk + 1;
  within_.resize(m + 1);
  offsets_.resize(chunks);
  std::vector<std::uint64_t> largest(chunks);
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      const std::size_t begin = c * kChunk, end = std::min(m, begin + kChunk);
      std::uint64_t sum = 0, most = 0;
      std::int64_t previous = begin == 0 ? 0 : ends[begin - 1];
      for (std::size_t i = begin; i < end; ++i) {
        within_[i] = sum;
        sum += static_cast<std::uint64_t>(values[i]) * static_cast<std::uint64_t>(ends[i] - previous);
        previous = ends[i];
        std::uint64_t magnitude = static_cast<std::uint64_t>(values[i]);
        if constexpr (std::is_signed_v<T>) magnitude = values[i] < 0 ? 0 - magnitude : magnitude;
        most = std::max(most, magnitude);
      }
      // The chunk holding position m (empty when m starts one) ends with it.
      if (c + 1 == chunks) within_[m] = sum;
      offsets_[c] = sum;
      largest[c] = most;
    }
    return true;
  });
  std::uint64_t running = 0;
  for (std::uint64_t& offset : offsets_) offset = std::exchange(running, running + offset);
  // Any slice covers at most the whole sequence, so its sum and partial sums
  // are bounded by the largest magnitude times the length.
  const auto length = static_cast<std::uint64_t>(m == 0 ? 0 : ends[m - 1]);
  const std::uint64_t most = *std::max_element(largest.begin(), largest.end());
  constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
  exact_in_double_ = length == 0 || most <= kExact / length;
}

}  // namespace velkar
