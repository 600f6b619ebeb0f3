// The walk behind slice aggregation and whole-sequence reductions: many
// slices [start, end) of run-length encoded values aggregated at once. Each
// slice is located among the runs (slice_locator.hpp) and reduced over the
// runs it overlaps (slice_reductions.hpp), or summed from prefix sums where
// that is faster (slice_prefix_sums.hpp); slices run in parallel on the
// shared pool (slice_order.hpp) and write one array (slice_results.hpp).
// Nulls are skipped. The locator says where slice k reads, so one walk serves
// a single sequence and the sequences of a batch alike.
#pragma once

#include <arrow/array.h>
#include <arrow/compute/cast.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "columnar/rle/rle.hpp"
#include "columnar/slices/aggregation.hpp"
#include "columnar/slices/slice_locator.hpp"
#include "columnar/slices/slice_prefix_sums.hpp"
#include "columnar/slices/slice_reductions.hpp"
#include "columnar/slices/slice_results.hpp"
#include "columnar/types/number_types.hpp"
#include "core/validate.hpp"

namespace velkar_arrow {

// Validates the slice list, then aggregates `values` (read through the
// locator) per slice: one result per slice, in slice order. Booleans
// aggregate as 0/1 integers; their min and max come back as Boolean.
template <class Locator>
Result<ArrayPtr> aggregate(const Locator& locator, const ArrayPtr& values, std::span<const std::int64_t> starts,
                           std::span<const std::int64_t> ends, Aggregation agg);

// The same for values of C type T, the slice list already checked.
template <class T, class Locator>
Result<ArrayPtr> aggregate_slices(const arrow::Array& values, const SliceLocator<Locator>& slices, Aggregation agg) {
  const SliceReductions<T, Locator> reductions(values, slices);
  if (const auto sums =
          SlicePrefixSums<T, Locator>::when_faster(slices, reductions.raw(), reductions.has_nulls(), agg.kind)) {
    if (agg.kind == Agg::Sum) {
      return dense_result<T>(values.type(), slices, [&](std::size_t k, Finger& f) {
        const auto s = sums->summed(k, f);
        return s ? static_cast<T>(s->total) : T{};
      });
    }
    return optional_result<double>(arrow::float64(), slices, [&](std::size_t k, Finger& f) -> std::optional<double> {
      const auto s = sums->summed(k, f);
      if (!s) return std::nullopt;
      return static_cast<double>(static_cast<std::int64_t>(s->total)) / static_cast<double>(s->positions);
    });
  }
  switch (agg.kind) {
    case Agg::Sum:
      return dense_result<T>(values.type(), slices, [&](std::size_t k, Finger& f) { return reductions.sum(k, f); });
    case Agg::Count:
      return dense_result<std::int64_t>(arrow::int64(), slices,
                                        [&](std::size_t k, Finger& f) { return reductions.count(k, f); });
    case Agg::Mean:
      return optional_result<double>(arrow::float64(), slices,
                                     [&](std::size_t k, Finger& f) { return reductions.mean(k, f); });
    case Agg::Var:
      return optional_result<double>(arrow::float64(), slices,
                                     [&](std::size_t k, Finger& f) { return reductions.variance(k, agg.ddof, f); });
    case Agg::Std:
      return optional_result<double>(arrow::float64(), slices, [&](std::size_t k, Finger& f) -> std::optional<double> {
        auto v = reductions.variance(k, agg.ddof, f);
        if (!v) return std::nullopt;
        return std::sqrt(*v);
      });
    case Agg::Min:
      return optional_result<T>(values.type(), slices,
                                [&](std::size_t k, Finger& f) { return reductions.template extreme<false>(k, f); });
    case Agg::Max:
      return optional_result<T>(values.type(), slices,
                                [&](std::size_t k, Finger& f) { return reductions.template extreme<true>(k, f); });
    case Agg::Median:
    case Agg::Quantile: {
      const double q = agg.kind == Agg::Median ? 0.5 : agg.q;
      return optional_result<double>(arrow::float64(), slices,
                                     [&](std::size_t k, Finger& f) { return reductions.quantile(k, q, f); });
    }
  }
  return std::unexpected(Error(arrow::Status::Invalid("unknown aggregation")));
}

template <class Locator>
Result<ArrayPtr> aggregate(const Locator& locator, const ArrayPtr& values, std::span<const std::int64_t> starts,
                           std::span<const std::int64_t> ends, Aggregation agg) {
  VKA_CHECK(velkar::validate_intervals(starts, ends));
  if (values->type_id() == arrow::Type::BOOL) {
    VKA_TRY(auto ints, arrow::compute::Cast(*values, arrow::int64()));
    VKA_TRY(auto out, aggregate(locator, ints, starts, ends, agg));
    if (agg.kind != Agg::Min && agg.kind != Agg::Max) return out;
    VKA_TRY(auto flags, arrow::compute::Cast(*out, arrow::boolean()));
    return flags;
  }
  const SliceLocator<Locator> slices(starts, ends, locator);
  auto run = [&]<class T>(T*) -> Result<ArrayPtr> { return aggregate_slices<T>(*values, slices, agg); };
  return visit_number_type(values->type_id(), run, [&]() -> Result<ArrayPtr> {
    return std::unexpected(Error(UnsupportedType{values->type()}));
  });
}

}  // namespace velkar_arrow
