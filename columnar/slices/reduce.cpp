#include "columnar/slices/reduce.hpp"

#include "columnar/slices/slice_locator.hpp"
#include "columnar/slices/slice_walk.hpp"
#include "columnar/types/number_types.hpp"

namespace velkar_arrow {

namespace {

// Slice 0 reads the one sequence in place.
struct OneSequence {
  Located located;
  std::optional<Located> operator()(std::size_t) const { return located; }
};

}  // namespace

Result<ArrayPtr> reduce_runs(std::span<const std::int64_t> ends, const ArrayPtr& values, std::int64_t first_value,
                             Aggregation agg) {
  // Booleans have a median and quantiles as 0/1, as in slice_agg and the
  // running median; the other reductions are for numbers.
  const bool ranked = agg.kind == Agg::Median || agg.kind == Agg::Quantile;
  if (!is_number_type(values->type_id()) && !(ranked && values->type_id() == arrow::Type::BOOL)) {
    return std::unexpected(Error(UnsupportedType{values->type()}));
  }
  const auto runs = static_cast<std::int64_t>(ends.size());
  if (values->null_count() > 0 && values->Slice(first_value, runs)->null_count() > 0) {
    return std::unexpected(Error(UnexpectedNulls{}));
  }
  const std::int64_t starts[1] = {0};
  const std::int64_t stops[1] = {ends.empty() ? 0 : ends.back()};
  return aggregate(OneSequence{Located{ends, first_value, nullptr}}, values, starts, stops, agg);
}

Result<ArrayPtr> reduce(const ArrowRle& rle, Aggregation agg) { return reduce_runs(rle.ends(), rle.values(), 0, agg); }

}  // namespace velkar_arrow
