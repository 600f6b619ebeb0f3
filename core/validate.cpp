/*
 * Checks run ends and half-open intervals, reporting the index of the first element that breaks
 * the rules. validate_intervals and validate_keyed_intervals both go through
 * validate_intervals_max_end, which scans fixed chunks in parallel, keeping each chunk's largest
 * end and first invalid interval. It then walks the chunks in order, so the lowest bad index is
 * reported.
 */
#include "core/validate.hpp"

#include <algorithm>
#include <vector>

#include "core/parallel.hpp"

namespace velkar {

// previous starts at 0, so a first end of 0 or less fails at index 0; {3, 3} fails at index 1.
// Empty input passes.
Status validate_ends(std::span<const std::int64_t> ends) {
  std::int64_t previous = 0;
  for (std::size_t k = 0; k < ends.size(); ++k) {
    if (ends[k] <= previous) return std::unexpected(InvalidEnds{k});
    previous = ends[k];
  }
  return {};
}

Status validate_intervals(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends) {
  Result<std::int64_t> checked = validate_intervals_max_end(starts, ends);
  if (!checked) return std::unexpected(std::move(checked).error());
  return {};
}

Status validate_keyed_intervals(std::size_t keys, std::span<const std::int64_t> starts,
                                std::span<const std::int64_t> ends) {
  VELKAR_TRY_STATUS(validate_intervals(starts, ends));
  if (keys != starts.size()) return std::unexpected(LengthMismatch{"keys and starts", keys, starts.size()});
  return {};
}

Result<std::int64_t> validate_intervals_max_end(std::span<const std::int64_t> starts,
                                                std::span<const std::int64_t> ends) {
  if (starts.size() != ends.size()) {
    return std::unexpected(LengthMismatch{"starts and ends", starts.size(), ends.size()});
  }
  // Chunks hold 65536 intervals each; n = 0 gives zero chunks and a result of 0.
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  const std::size_t n = starts.size();
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<std::size_t> first_bad(chunks, n);
  std::vector<std::int64_t> largest(chunks, 0);
  parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
    for (std::size_t c = first; c < last; ++c) {
      std::int64_t chunk_largest = 0;
      bool bad = false;
      const std::size_t end = std::min(n, (c + 1) * kChunk);
      for (std::size_t k = c * kChunk; k < end; ++k) {
        // The pass over a chunk only accumulates a flag; the second pass runs just for a flagged
        // chunk, to find its first bad index.
        bad |= starts[k] < 0 || ends[k] < starts[k];
        chunk_largest = std::max(chunk_largest, ends[k]);
      }
      largest[c] = chunk_largest;
      if (bad) {
        for (std::size_t k = c * kChunk; k < end; ++k) {
          if (starts[k] < 0 || ends[k] < starts[k]) {
            first_bad[c] = k;
            break;
          }
        }
      }
    }
    return true;
  });
  std::int64_t out = 0;
  // Walking the chunks in order returns the earliest bad chunk, and that chunk's first_bad is the
  // lowest bad index overall.
  for (std::size_t c = 0; c < chunks; ++c) {
    if (first_bad[c] < n) {
      const std::size_t k = first_bad[c];
      return std::unexpected(InvalidInterval{k, starts[k], ends[k]});
    }
    out = std::max(out, largest[c]);
  }
  return out;
}

}  // namespace velkar
