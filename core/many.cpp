#include <algorithm>
#include <limits>

#include "core/plan.hpp"

namespace velkar {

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

}  // namespace velkar
