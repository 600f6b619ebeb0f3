#include "core/plan.hpp"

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

}  // namespace velkar
