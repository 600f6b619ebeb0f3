/*
 * Cuts many slices of one run-length sequence into a batch of new sequences. Each slice's
 * overlapping runs are found by binary search, and their ends are re-based to the slice start.
 * Their run indices are collected so that one take gathers every value, and slices are keyed by
 * their number.
 */
#include <arrow/array.h>
#include <arrow/type.h>

#include <algorithm>
#include <numeric>

#include "columnar/batch/batch.hpp"
#include "columnar/rle/rle.hpp"
#include "columnar/slices/getitems.hpp"
#include "columnar/values/buffers.hpp"
#include "columnar/values/take.hpp"

namespace velkar_arrow {

Result<ArrowRleBatch> getitems(const ArrowRle& rle, std::span<const std::int64_t> starts,
                               std::span<const std::int64_t> ends) {
  const std::span<const std::int64_t> run_ends = rle.ends();
  if (starts.size() != ends.size()) {
    return std::unexpected(Error(velkar::LengthMismatch{"starts and ends", starts.size(), ends.size()}));
  }
  const std::int64_t len = rle.length();
  velkar::Ends out_ends;
  velkar::Indices take, offsets{0};
  offsets.reserve(starts.size() + 1);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::int64_t start = starts[k], end = ends[k];
    // An empty slice (start equal to end) passes; a negative or reversed one fails with its index.
    if (start < 0 || end < start) return std::unexpected(Error(velkar::InvalidInterval{k, start, end}));
    const std::int64_t w = std::min(end, len);
    if (start < w) {
      // Runs c .. v overlap [start, w): cut to it and re-based to 0.
      const auto c =
          static_cast<std::size_t>(std::upper_bound(run_ends.begin(), run_ends.end(), start) - run_ends.begin());
      // Example: for run ends [3, 7, 10] and the slice [4, 9), c is 1 and v is 2, giving ends [3,
      // 5] and the values of runs 1 and 2.
      const auto v =
          static_cast<std::size_t>(std::lower_bound(run_ends.begin() + c, run_ends.end(), w) - run_ends.begin());
      for (std::size_t r = c; r < v; ++r) out_ends.push_back(run_ends[r] - start);
      out_ends.push_back(w - start);
      for (std::size_t r = c; r <= v; ++r) take.push_back(r);
    }
    // A slice starting at or past the length adds no runs, so its offset repeats and its sequence
    // is empty.
    offsets.push_back(out_ends.size());
  }
  VKA_TRY(ArrayPtr values, take_indices(rle.values(), take));
  velkar::Indices numbers(starts.size());
  std::iota(numbers.begin(), numbers.end(), std::uint64_t{0});
  const auto count = static_cast<std::int64_t>(numbers.size());
  auto slice_numbers = std::make_shared<arrow::UInt64Array>(count, vector_buffer(std::move(numbers)));
  return ArrowRleBatch::from_valid(single_key_column("slice", slice_numbers), std::move(offsets), std::move(out_ends),
                                   std::move(values));
}

}  // namespace velkar_arrow
