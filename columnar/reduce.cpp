// Whole-sequence reductions: every run counts as many times as its length,
// so each is one pass over the runs (two for the variance), in run order.
#include <arrow/builder.h>
#include <arrow/type_traits.h>

#include <cmath>
#include <type_traits>

#include "columnar/number_types.hpp"
#include "columnar/rle.hpp"
#include "core/arithmetic.hpp"

namespace velkar_arrow {

namespace {

// A one-element array of T, null when `value` is absent.
template <class T>
Result<ArrayPtr> single(std::optional<T> value) {
  typename arrow::CTypeTraits<T>::BuilderType builder;
  VKA_CHECK(value ? builder.Append(*value) : builder.AppendNull());
  VKA_TRY(auto out, builder.Finish());
  return out;
}

// The runs of a sequence read in place: its ends and its value buffer. (The
// sequence's invariants hold by construction, so nothing is copied or
// revalidated: a reduction costs one pass over the runs.)
template <class T>
struct RunsView {
  std::span<const std::int64_t> ends;
  const T* values;

  std::size_t num_runs() const { return ends.size(); }
  std::int64_t length() const { return ends.empty() ? 0 : ends.back(); }
};

// Calls f(view) with the runs typed by the value type, after the type and
// null checks every reduction makes.
template <class F>
auto with_core(const ArrowRle& rle, F&& f) -> decltype(f(std::declval<const RunsView<double>&>())) {
  const auto& values = *rle.values();
  auto run = [&]<class T>(T*) -> decltype(f(std::declval<const RunsView<double>&>())) {
    if (values.null_count() > 0) return std::unexpected(Error(UnexpectedNulls{}));
    return f(RunsView<T>{rle.ends(), values.data()->GetValues<T>(1)});
  };
  return visit_number_type(values.type_id(), run, [&]() -> decltype(run(static_cast<double*>(nullptr))) {
    return std::unexpected(Error(UnsupportedType{rle.data_type()}));
  });
}

// Run lengths alongside the values, in run order.
template <class T, class Visit>
void each_run(const RunsView<T>& rle, Visit&& visit) {
  std::int64_t previous = 0;
  for (std::size_t i = 0; i < rle.num_runs(); ++i) {
    visit(rle.ends[i] - previous, rle.values[i]);
    previous = rle.ends[i];
  }
}

template <class T>
std::optional<double> mean_of(const RunsView<T>& rle) {
  if (rle.num_runs() == 0) return std::nullopt;
  double total = -0.0;
  each_run(rle, [&](std::int64_t length, T value) { total += static_cast<double>(length) * static_cast<double>(value); });
  return total / static_cast<double>(rle.length());
}

template <class T>
std::optional<double> variance_of(const RunsView<T>& rle, std::int64_t ddof) {
  const std::int64_t n = rle.length();
  const std::optional<double> divisor = velkar::degrees_of_freedom(n, ddof);
  if (rle.num_runs() == 0 || n == 0 || !divisor) return std::nullopt;
  const double mean = *mean_of(rle);
  double ss = -0.0;
  each_run(rle, [&](std::int64_t length, T value) {
    const double deviation = static_cast<double>(value) - mean;
    ss += static_cast<double>(length) * deviation * deviation;
  });
  return ss / *divisor;
}

// The first strictly greatest (or smallest) value; NaN never qualifies.
template <class T>
std::optional<T> extreme_of(const RunsView<T>& rle, bool maximum) {
  std::optional<T> pick;
  for (std::size_t i = 0; i < rle.num_runs(); ++i) {
    const T value = rle.values[i];
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isnan(value)) continue;
    }
    if (!pick || (maximum ? value > *pick : value < *pick)) pick = value;
  }
  return pick;
}

}  // namespace

Result<ArrayPtr> ArrowRle::sum() const {
  return with_core(*this, [](const auto& rle) -> Result<ArrayPtr> {
    using T = std::decay_t<decltype(rle.values[0])>;
    T total{};
    each_run(rle, [&](std::int64_t length, T value) { total = velkar::add_repeated(total, length, value); });
    return single<T>(total);
  });
}

Result<std::optional<double>> ArrowRle::mean() const {
  return with_core(*this, [](const auto& rle) -> Result<std::optional<double>> { return mean_of(rle); });
}

Result<std::optional<double>> ArrowRle::variance(std::int64_t ddof) const {
  return with_core(*this, [ddof](const auto& rle) -> Result<std::optional<double>> { return variance_of(rle, ddof); });
}

Result<std::optional<double>> ArrowRle::std(std::int64_t ddof) const {
  VKA_TRY(auto variance, this->variance(ddof));
  if (!variance) return std::nullopt;
  return std::sqrt(*variance);
}

Result<ArrayPtr> ArrowRle::min() const {
  return with_core(*this, [](const auto& rle) -> Result<ArrayPtr> { return single(extreme_of(rle, false)); });
}

Result<ArrayPtr> ArrowRle::max() const {
  return with_core(*this, [](const auto& rle) -> Result<ArrayPtr> { return single(extreme_of(rle, true)); });
}

}  // namespace velkar_arrow
