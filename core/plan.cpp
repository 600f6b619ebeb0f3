#include "core/plan.hpp"

#include <algorithm>
#include <limits>

namespace velkar {

Plan plan(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
  const std::size_t n_a = a.size();
  const std::size_t n_b = b.size();
  Plan out;
  // The union of two strictly increasing lists has at most n_a + n_b entries:
  // reserving that once means the loop never reallocates (and, unlike
  // resize, does not zero memory it is about to overwrite).
  out.ends.reserve(n_a + n_b);
  out.idx_self.reserve(n_a + n_b);
  out.idx_other.reserve(n_a + n_b);
  std::size_t i = 0, j = 0;
  while (i < n_a && j < n_b) {
    const std::int64_t x = a[i], y = b[j];
    const std::int64_t e = x < y ? x : y;
    out.ends.push_back(e);
    out.idx_self.push_back(i);
    out.idx_other.push_back(j);
    i += (x == e);
    j += (y == e);
  }
  for (; i < n_a; ++i) {
    out.ends.push_back(a[i]);
    out.idx_self.push_back(i);
    out.idx_other.push_back(n_b);
  }
  for (; j < n_b; ++j) {
    out.ends.push_back(b[j]);
    out.idx_self.push_back(n_a);
    out.idx_other.push_back(j);
  }
  out.n_self = n_a;
  out.n_other = n_b;
  return out;
}

PlanMany plan_many(std::span<const std::span<const std::int64_t>> sides) {
  const std::size_t m = sides.size();
  PlanMany out;
  out.idx.resize(m);
  std::vector<std::size_t> cursor(m, 0);
  for (;;) {
    // Each step scans every side: cost is segments x sides, which is what
    // callers with a handful of sides want (no heap bookkeeping).
    std::int64_t e = std::numeric_limits<std::int64_t>::max();
    bool any = false;
    for (std::size_t s = 0; s < m; ++s) {
      if (cursor[s] < sides[s].size()) {
        e = std::min(e, sides[s][cursor[s]]);
        any = true;
      }
    }
    if (!any) break;
    out.ends.push_back(e);
    for (std::size_t s = 0; s < m; ++s) {
      out.idx[s].push_back(cursor[s]);
      if (cursor[s] < sides[s].size() && sides[s][cursor[s]] == e) ++cursor[s];
    }
  }
  return out;
}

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
