#include "core/plan.hpp"

namespace velkar {

Result<MergePlan> merge_plan(std::span<const std::int64_t> ends, std::span<const std::uint8_t> mask) {
  const std::size_t n = ends.size();
  const std::size_t pairs = n == 0 ? 0 : n - 1;
  if (mask.size() != pairs) {
    return std::unexpected(LengthMismatch{"merge mask and neighbouring run pairs", mask.size(), pairs});
  }
  MergePlan out;
  out.offsets.push_back(0);
  for (std::size_t j = 0; j < n; ++j) {
    if (j + 1 == n || !mask[j]) {
      out.ends.push_back(ends[j]);
      out.offsets.push_back(j + 1);
    }
  }
  return out;
}

}  // namespace velkar
