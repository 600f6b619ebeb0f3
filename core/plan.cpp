#include "core/plan.hpp"

namespace velkar {

Plan plan(std::span<const std::int64_t> a, std::span<const std::int64_t> b) {
  const std::size_t n_a = a.size();
  const std::size_t n_b = b.size();
  Plan out;
  // The union of two strictly increasing lists has at most n_a + n_b entries,
  // so the loop below writes into preallocated storage and never reallocates.
  out.ends.resize(n_a + n_b);
  out.idx_self.resize(n_a + n_b);
  out.idx_other.resize(n_a + n_b);
  std::size_t i = 0, j = 0, k = 0;
  while (i < n_a && j < n_b) {
    const std::int64_t x = a[i], y = b[j];
    const std::int64_t e = x < y ? x : y;
    out.ends[k] = e;
    out.idx_self[k] = i;
    out.idx_other[k] = j;
    ++k;
    i += (x == e);
    j += (y == e);
  }
  for (; i < n_a; ++i, ++k) {
    out.ends[k] = a[i];
    out.idx_self[k] = i;
    out.idx_other[k] = n_b;
  }
  for (; j < n_b; ++j, ++k) {
    out.ends[k] = b[j];
    out.idx_self[k] = n_a;
    out.idx_other[k] = j;
  }
  out.ends.resize(k);
  out.idx_self.resize(k);
  out.idx_other.resize(k);
  out.n_self = n_a;
  out.n_other = n_b;
  return out;
}

}  // namespace velkar
