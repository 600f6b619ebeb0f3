// The one place that turns coverage options into the engine's paths: which
// sweep runs, and whether a fill follows it.
#include <arrow/array/util.h>
#include <arrow/scalar.h>
#include <arrow/type_traits.h>

#include "columnar/batch/lengths.hpp"
#include "columnar/coverage/coverage.hpp"
#include "columnar/transform/transform.hpp"
#include "columnar/types/cast.hpp"

namespace velkar_arrow {

namespace {

bool is_integer_zero(const ArrayPtr& value) {
  if (!value || value->length() != 1 || value->IsNull(0) || !arrow::is_integer(value->type_id())) return false;
  auto scalar = value->GetScalar(0);
  if (!scalar.ok()) return false;
  auto as_int = (*scalar)->CastTo(arrow::int64());
  return as_int.ok() && std::static_pointer_cast<arrow::Int64Scalar>(*as_int)->value == 0;
}

// Count and sum coverage are swept with 0 where nothing covers, which is the
// fill when it is omitted or an integer 0 (of any type the sum can be).
bool swept_zero_filled(const CoverageOptions& options) {
  if (options.agg != Agg::Sum && options.agg != Agg::Count) return false;
  return options.fill.kind == UncoveredFill::Kind::Zero ||
         (options.fill.kind == UncoveredFill::Kind::Value && is_integer_zero(options.fill.value));
}

// The value uncovered positions get, of exactly `type`; none (nullptr) when
// nulls stay. Counts have no uncovered position, but a fill they could never
// hold is refused as it is for the other aggregations.
Result<ArrayPtr> uncovered_value(const CoverageOptions& options, const TypePtr& type) {
  switch (options.fill.kind) {
    case UncoveredFill::Kind::Null: return ArrayPtr{};
    case UncoveredFill::Kind::Zero: {
      if (options.agg == Agg::Count) return ArrayPtr{};
      VKA_TRY(auto zero, arrow::MakeArrayFromScalar(arrow::Int64Scalar(0), 1));
      return cast_exact(zero, type);
    }
    case UncoveredFill::Kind::Value: {
      VKA_TRY(ArrayPtr value, cast_exact(options.fill.value, type));
      if (options.agg == Agg::Count) return ArrayPtr{};
      return value;
    }
  }
  return ArrayPtr{};
}

}  // namespace

Result<ArrowRle> coverage(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                          const ArrayPtr& values, std::optional<std::int64_t> length, const CoverageOptions& options) {
  if (swept_zero_filled(options)) return coverage(starts, ends, options.agg == Agg::Sum ? values : nullptr, length);
  VKA_TRY(ArrowRle rle, coverage_agg(starts, ends, values, length, options.agg));
  VKA_TRY(ArrayPtr value, uncovered_value(options, rle.data_type()));
  if (!value) return rle;
  return fill_null(rle, value);
}

Result<ArrowRleBatch> coverage_by_key(const BatchPtr& keys, std::span<const std::int64_t> starts,
                                      std::span<const std::int64_t> ends, const ArrayPtr& values,
                                      const CoverageOptions& options) {
  const bool zero_filled = swept_zero_filled(options);
  const ArrayPtr summed = options.agg == Agg::Sum ? values : nullptr;
  Result<ArrowRleBatch> swept = options.lengths ? coverage_by_key_to_lengths(keys, starts, ends, values, options.agg,
                                                                             zero_filled, *options.lengths)
                                : zero_filled   ? coverage_by_key(keys, starts, ends, summed)
                                                : coverage_agg_by_key(keys, starts, ends, values, options.agg);
  VKA_TRY(ArrowRleBatch batch, std::move(swept));
  // With no keys there is no value type to fill in.
  if (zero_filled || batch.num_keys() == 0) return batch;
  VKA_TRY(ArrayPtr value, uncovered_value(options, batch.data_type()));
  if (!value) return batch;
  return fill_null(batch, value);
}

}  // namespace velkar_arrow
