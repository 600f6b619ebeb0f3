/*
 * Turns the core interval sweeps into Arrow sequences. `coverage` counts when there are no values
 * and sums numeric values with 0 where nothing covers. `extreme` views Utf8 strings, or dispatches
 * numbers by type, to the core max or min, whose absent values become nulls through from_options.
 * coverage_agg sends Count to `coverage` and Max or Min to `extreme`. It runs Sum as a sweep that
 * leaves uncovered positions absent, so they become null.
 */
#include "columnar/coverage/coverage.hpp"

#include "columnar/types/number_dispatch.hpp"

#include <arrow/builder.h>

#include "core/coverage.hpp"
#include "core/extreme.hpp"

namespace velkar_arrow {

namespace {

// A core sequence of optional values as a sequence with a null for each
// absent value.
template <class T, class Builder>
Result<ArrowRle> from_options(velkar::Rle<std::optional<T>> rle, Builder builder) {
  // The core gives the run ends and one optional value per run, so the builder reserves that many
  // entries.
  auto [ends, values] = std::move(rle).into_parts();
  VKA_CHECK(builder.Reserve(static_cast<std::int64_t>(values.size())));
  for (const auto& value : values) {
    VKA_CHECK(value ? builder.Append(*value) : builder.AppendNull());
  }
  VKA_TRY(auto array, builder.Finish());
  auto out = ArrowRle::try_new(std::move(ends), std::move(array));
  // The ends come straight from a core sequence, so a rejection here is treated as a broken
  // invariant and thrown rather than returned.
  if (!out) throw velkar::InvariantError("a core sequence has valid ends");
  return out;
}

template <class T>
Result<ArrowRle> from_options(velkar::Rle<std::optional<T>> rle) {
  // The builder type follows from the C type through Arrow's CTypeTraits.
  return from_options<T>(std::move(rle), typename arrow::CTypeTraits<T>::BuilderType());
}

template <class T>
Result<ArrowRle> core_extreme(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                              std::span<const T> values, std::optional<std::int64_t> length, bool is_max) {
  // Each run holds the largest or smallest covering value, or none where no interval covers it.
  VKA_TRY(auto rle, is_max ? velkar::coverage_max(starts, ends, values, length)
                           : velkar::coverage_min(starts, ends, values, length));
  return from_options(std::move(rle));
}

}  // namespace

Result<ArrowRle> coverage(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                          const ArrayPtr& values, std::optional<std::int64_t> length) {
  // Without values, the count sweep's runs are plain numbers with no nulls.
  if (!values) {
    VKA_TRY(auto counts, velkar::coverage_count(starts, ends, length));
    return ArrowRle::from_rle(std::move(counts));
  }
  return with_number_values(values, [&]<class T>(std::span<const T> typed) -> Result<ArrowRle> {
    VKA_TRY(auto sums, velkar::coverage_sum(starts, ends, typed, length));
    return ArrowRle::from_rle(std::move(sums));
  });
}

Result<ArrowRle> extreme(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                         const ArrayPtr& values, std::optional<std::int64_t> length, bool is_max) {
  // Utf8 values are refused when any is null. Otherwise the sweep compares views into `values`,
  // and the StringBuilder copies the chosen strings into the result.
  if (values->type_id() == arrow::Type::STRING) {
    if (values->null_count() != 0) return std::unexpected(Error(UnexpectedNulls{}));
    const auto& strings = static_cast<const arrow::StringArray&>(*values);
    std::vector<std::string_view> texts(static_cast<std::size_t>(strings.length()));
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = strings.GetView(static_cast<std::int64_t>(i));
    VKA_TRY(auto rle, is_max ? velkar::coverage_max<std::string_view>(starts, ends, texts, length)
                             : velkar::coverage_min<std::string_view>(starts, ends, texts, length));
    return from_options<std::string_view>(std::move(rle), arrow::StringBuilder());
  }
  return with_number_values(values, [&]<class T>(std::span<const T> typed) -> Result<ArrowRle> {
    return core_extreme(starts, ends, typed, length, is_max);
  });
}

Result<ArrowRle> coverage_agg(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                              const ArrayPtr& values, std::optional<std::int64_t> length, Agg agg) {
  // Count ignores `values` entirely, so it runs even when they are absent.
  if (agg == Agg::Count) return coverage(starts, ends, nullptr, length);
  if (!values) return std::unexpected(Error(MissingValues{}));
  if (agg == Agg::Max || agg == Agg::Min) return extreme(starts, ends, values, length, agg == Agg::Max);
  // Agg has four enumerators, and every one is handled above, so this only catches a value outside
  // the enum.
  if (agg != Agg::Sum) throw velkar::InvariantError("coverage has no " + std::string(aggregation_name(agg)));
  return with_number_values(values, [&]<class T>(std::span<const T> typed) -> Result<ArrowRle> {
    // Unlike the sum in `coverage`, this sweep leaves uncovered runs absent, and they become
    // nulls.
    VKA_TRY(auto sums, velkar::coverage_sum_opt(starts, ends, typed, length));
    return from_options(std::move(sums));
  });
}

}  // namespace velkar_arrow
