#include "core/plan.hpp"

namespace velkar {

Result<MergePlan> merge_plan(std::span<const std::int64_t> ends, std::span<const std::uint8_t> mask) {
  const std::size_t n = ends.size();
  const std::size_t pairs = n == 0 ? 0 : n - 1;
  if (mask.size() != pairs) {
    return std::unexpected(LengthMismatch{"merge mask and neighbouring run pairs", mask.size(), pairs});
  }
  std::size_t joined = 0;
  for (const std::uint8_t m : mask) joined += m != 0;
  const std::size_t groups = n - joined;
  MergePlan out;
  out.ends.resize(groups);
  out.offsets.resize(groups + 1);
  out.offsets[0] = 0;
  // Branch-free: every run writes its end into the open group's slot, and
  // the slot advances only when the group closes. Masks are often random, so
  // a branch here would mispredict on a large share of runs.
  std::size_t g = 0;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    out.ends[g] = ends[j];
    out.offsets[g + 1] = j + 1;
    g += mask[j] == 0;
  }
  if (n > 0) {
    out.ends[g] = ends[n - 1];
    out.offsets[g + 1] = n;
  }
  return out;
}

}  // namespace velkar
