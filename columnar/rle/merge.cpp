#include <arrow/compute/api_vector.h>
#include <arrow/datum.h>

#include <algorithm>

#include "columnar/rle/merge.hpp"
#include "columnar/values/identity.hpp"
#include "columnar/values/take.hpp"
#include "core/plan.hpp"

namespace velkar_arrow {

namespace {

bool any_set(const Mask& mask) {
  return std::any_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; });
}

}  // namespace

Result<ArrowRle> merge_mask(const ArrowRle& rle, std::span<const std::uint8_t> mask, Keep keep) {
  VKA_TRY(auto plan, velkar::merge_plan(rle.ends(), mask));
  if (plan.ends.size() == rle.num_runs()) return rle;
  // Group g starts at run offsets[g] and ends at run offsets[g + 1] - 1, so
  // the offsets themselves serve as the take indices.
  const std::size_t groups = plan.ends.size();
  std::span<const std::uint64_t> index(plan.offsets.data(), groups);
  if (keep == Keep::Last) {
    for (std::size_t g = 1; g <= groups; ++g) --plan.offsets[g];
    index = std::span<const std::uint64_t>(plan.offsets.data() + 1, groups);
  }
  VKA_TRY(auto taken, take_indices(rle.values(), index));
  return ArrowRle::from_valid(std::move(plan.ends), std::move(taken));
}

Result<ArrowRle> merge(ArrowRle&& rle) {
  VKA_TRY(auto mask, identical_neighbours(*rle.values()));
  // Already merged: hand back the same ends and values without touching them.
  if (!any_set(mask)) return std::move(rle);
  return merge_mask(rle, mask, Keep::First);
}

Result<ArrowRle> merge(const ArrowRle& rle) {
  VKA_TRY(auto mask, identical_neighbours(*rle.values()));
  if (!any_set(mask)) return rle;
  return merge_mask(rle, mask, Keep::First);
}

Result<bool> is_merged(const ArrowRle& rle) {
  VKA_TRY(auto mask, identical_neighbours(*rle.values()));
  return !any_set(mask);
}

Result<ArrowRle> ArrowRle::from_dense(ArrayPtr values) {
  const std::int64_t n = values->length();
  VKA_TRY(auto mask, identical_neighbours(*values));
  // Run ends fall where neighbours differ, plus the end; the kept value of
  // each run is its first position.
  velkar::Vector<std::int64_t> ends;
  velkar::Vector<std::uint64_t> firsts;
  if (n > 0) firsts.push_back(0);
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    if (!mask[static_cast<std::size_t>(i)]) {
      ends.push_back(i + 1);
      firsts.push_back(static_cast<std::uint64_t>(i + 1));
    }
  }
  if (n > 0) ends.push_back(n);
  if (ends.size() == static_cast<std::size_t>(n)) return ArrowRle::from_valid(std::move(ends), std::move(values));
  VKA_TRY(auto taken, take_indices(values, firsts));
  return ArrowRle::from_valid(std::move(ends), std::move(taken));
}

}  // namespace velkar_arrow
