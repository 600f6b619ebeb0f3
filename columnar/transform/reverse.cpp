#include "columnar/transform/transform.hpp"
#include "columnar/values/take.hpp"
#include "core/transform.hpp"

namespace velkar_arrow {

Result<ArrowRle> reversed(const ArrowRle& rle) {
  const std::size_t n = rle.num_runs();
  velkar::Indices backwards(n);
  for (std::size_t i = 0; i < n; ++i) backwards[i] = n - 1 - i;
  VKA_TRY(auto values, take_indices(rle.values(), backwards));
  // Reversing keeps exactly the input's runs, so the result is not merged.
  return ArrowRle::from_valid(velkar::reversed_ends(rle.ends()), std::move(values));
}

}  // namespace velkar_arrow
