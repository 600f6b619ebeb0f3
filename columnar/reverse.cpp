#include "columnar/take.hpp"
#include "core/transform.hpp"

namespace velkar_arrow {

Result<ArrowRle> ArrowRle::reversed() const {
  const std::size_t n = num_runs();
  velkar::Indices backwards(n);
  for (std::size_t i = 0; i < n; ++i) backwards[i] = n - 1 - i;
  VKA_TRY(auto values, take_indices(values_, backwards));
  // Reversing keeps exactly the input's runs, so the result is not merged.
  return ArrowRle(velkar::reversed_ends(ends_), std::move(values));
}

}  // namespace velkar_arrow
