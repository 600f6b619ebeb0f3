/*
 * Builds and merges run-length columns (ArrowRle: run ends plus one value per run), gathering the
 * kept values with Arrow's Take. merge_mask asks merge_plan for the new ends and for offsets
 * bounding each new run's old runs, then keeps the first or last value of each. merge and
 * from_dense first find identical neighbours, and give back their input unchanged when nothing
 * joins.
 */
#include <arrow/compute/api_vector.h>
#include <arrow/datum.h>

#include <algorithm>

#include "columnar/identity.hpp"
#include "columnar/rle.hpp"
#include "core/plan.hpp"

namespace velkar_arrow {

namespace {

bool any_set(const Mask& mask) {
  return std::any_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; });
}

}  // namespace

Result<ArrowRle> ArrowRle::merge_mask(std::span<const std::uint8_t> mask, Keep keep) && {
  VKA_TRY(auto plan, velkar::merge_plan(ends_, mask));
  // No runs joined: ends and values are handed back as they are, with no Take.
  if (plan.ends.size() == ends_.size()) return std::move(*this);
  const std::size_t groups = plan.ends.size();
  std::vector<std::uint64_t> index(groups);
  for (std::size_t g = 0; g < groups; ++g) {
    // For example, offsets {0, 2, 5}: First takes values 0 and 2, Last takes values 1 and 4.
    index[g] = keep == Keep::First ? plan.offsets[g] : plan.offsets[g + 1] - 1;
  }
  auto indices = std::make_shared<arrow::UInt64Array>(static_cast<std::int64_t>(groups),
                                                      arrow::Buffer::FromVector(std::move(index)));
  VKA_TRY(auto taken, arrow::compute::Take(values_, indices));
  return ArrowRle(std::move(plan.ends), taken.make_array());
}

Result<ArrowRle> ArrowRle::merge() && {
  VKA_TRY(auto mask, identical_neighbours(*values_));
  // Already merged: hand back the same ends and values without touching them.
  if (!any_set(mask)) return std::move(*this);
  return std::move(*this).merge_mask(mask, Keep::First);
}

Result<bool> ArrowRle::is_merged() const {
  VKA_TRY(auto mask, identical_neighbours(*values_));
  return !any_set(mask);
}

Result<ArrowRle> ArrowRle::from_dense(ArrayPtr values) {
  const std::int64_t n = values->length();
  VKA_TRY(auto mask, identical_neighbours(*values));
  // Run ends fall where neighbours differ, plus the end; the kept value of
  // each run is its first position.
  std::vector<std::int64_t> ends;
  std::vector<std::uint64_t> firsts;
  if (n > 0) firsts.push_back(0);
  // mask[i] compares positions i and i + 1; values a, a, b give mask {1, 0}, so ends {2, 3} and
  // firsts {0, 2}.
  for (std::int64_t i = 0; i + 1 < n; ++i) {
    if (!mask[static_cast<std::size_t>(i)]) {
      ends.push_back(i + 1);
      firsts.push_back(static_cast<std::uint64_t>(i + 1));
    }
  }
  if (n > 0) ends.push_back(n);
  // Each position is its own run, so the values are kept whole without a Take.
  if (ends.size() == static_cast<std::size_t>(n)) return ArrowRle(std::move(ends), std::move(values));
  const auto runs = static_cast<std::int64_t>(firsts.size());
  auto indices = std::make_shared<arrow::UInt64Array>(runs, arrow::Buffer::FromVector(std::move(firsts)));
  VKA_TRY(auto taken, arrow::compute::Take(values, indices));
  return ArrowRle(std::move(ends), taken.make_array());
}

}  // namespace velkar_arrow
