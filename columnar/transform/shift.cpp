#include "columnar/combine/combine.hpp"
#include "columnar/combine/sequences.hpp"
#include "columnar/rle/merge.hpp"
#include "columnar/transform/transform.hpp"

namespace velkar_arrow {

namespace {

// One run of `length` holding the fill value (no run when length is 0).
Result<ArrowRle> fill_run(std::int64_t length, const ArrayPtr& fill) {
  const std::int64_t runs[1] = {length};
  return ArrowRle::from_runs(runs, fill);
}

}  // namespace

Result<ArrowRle> shift(const ArrowRle& rle, std::int64_t distance, const ArrayPtr& fill) {
  VKA_CHECK(check_fill(fill, rle.data_type()));
  if (distance == 0) return merge(rle);
  const std::int64_t length = rle.length();
  // The magnitude as unsigned, so the most negative distance is 2^63.
  const std::uint64_t magnitude =
      distance < 0 ? 0 - static_cast<std::uint64_t>(distance) : static_cast<std::uint64_t>(distance);
  if (magnitude >= static_cast<std::uint64_t>(length)) return fill_run(length, fill);
  const auto d = static_cast<std::int64_t>(magnitude);
  VKA_TRY(auto padding, fill_run(d, fill));
  if (distance > 0) {
    const ArrowRle body = rle.slice(0, length - d);
    return concat({&padding, &body});
  }
  const ArrowRle body = rle.slice(d, length);
  return concat({&body, &padding});
}

}  // namespace velkar_arrow
