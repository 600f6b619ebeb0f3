// Aggregation of many slices [start, end) of run-length encoded values at
// once: each slice is located by binary search and reduced over the runs it
// overlaps, with no copy and no expansion; slices run in parallel on the
// shared pool. Nulls are skipped.
#pragma once

#include <arrow/array.h>
#include <arrow/compute/cast.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <type_traits>

#include "columnar/buffers.hpp"
#include "columnar/rle.hpp"
#include "core/parallel.hpp"
#include "core/validate.hpp"

namespace velkar_arrow {

enum class SliceAgg { Sum, Count, Mean, Var, Std, Min, Max };

struct Aggregation {
  SliceAgg kind = SliceAgg::Mean;
  std::int64_t ddof = 1;  // used by Var and Std only
};

// Where slice k reads: the run ends of its sequence within the flat list,
// and the position of that sequence's first value in the values array.
struct Located {
  std::span<const std::int64_t> ends;
  std::int64_t value_offset = 0;
};

// The locator of a single sequence: every slice reads all of it.
struct WholeSequence {
  std::span<const std::int64_t> ends;
  std::optional<Located> operator()(std::size_t) const { return Located{ends, 0}; }
};

// Slices are split into parallel tasks of at least this many.
inline constexpr std::size_t kMinSlicesPerTask = 1024;

template <class T, class Locator>
class Slices {
 public:
  Slices(const arrow::Array& values, std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
         const Locator& locator)
      : values_(values),
        raw_(values.data()->GetValues<T>(1)),
        has_nulls_(values.null_count() > 0),
        starts_(starts),
        ends_(ends),
        locator_(locator) {}

  // Calls visit(overlap, value index) for each run slice k overlaps, in
  // order; runs whose value is null are skipped.
  template <class Visit>
  void runs(std::size_t k, Visit&& visit) const {
    const std::optional<Located> located = locator_(k);
    if (!located) return;
    const auto e = located->ends;
    const std::size_t m = e.size();
    const std::int64_t length = m == 0 ? 0 : e[m - 1];
    const std::int64_t end = std::min(ends_[k], length);
    const std::int64_t start = std::min(starts_[k], length);
    if (m == 0 || starts_[k] >= end) return;
    // A start equal to a run end belongs to the next run.
    std::size_t i = static_cast<std::size_t>(std::upper_bound(e.begin(), e.end(), start) - e.begin());
    for (; i < m; ++i) {
      const std::int64_t run_start = i == 0 ? 0 : e[i - 1];
      if (run_start >= end) break;
      const std::int64_t index = located->value_offset + static_cast<std::int64_t>(i);
      if (has_nulls_ && values_.IsNull(index)) continue;
      visit(std::min(end, e[i]) - std::max(start, run_start), raw_[index]);
    }
  }

  T sum(std::size_t k) const {
    T total{};
    runs(k, [&](std::int64_t overlap, T value) {
      if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;  // wraps in the value type
        total = static_cast<T>(static_cast<U>(total) + static_cast<U>(overlap) * static_cast<U>(value));
      } else {
        total += static_cast<T>(overlap) * value;
      }
    });
    return total;
  }

  std::int64_t count(std::size_t k) const {
    std::int64_t n = 0;
    runs(k, [&](std::int64_t overlap, T) { n += overlap; });
    return n;
  }

  std::optional<double> mean(std::size_t k) const {
    std::int64_t n = 0;
    double total = 0.0;
    runs(k, [&](std::int64_t overlap, T value) {
      n += overlap;
      total += static_cast<double>(value) * static_cast<double>(overlap);
    });
    if (n == 0) return std::nullopt;
    return total / static_cast<double>(n);
  }

  std::optional<double> variance(std::size_t k, std::int64_t ddof) const {
    const std::int64_t n = count(k);
    if (n - ddof <= 0) return std::nullopt;
    const std::optional<double> m = mean(k);
    if (!m) return std::nullopt;
    double ss = -0.0;
    runs(k, [&](std::int64_t overlap, T value) {
      const double deviation = static_cast<double>(value) - *m;
      ss += static_cast<double>(overlap) * deviation * deviation;
    });
    return ss / static_cast<double>(n - ddof);
  }

  // The first strictly greatest (or smallest) value; NaN never qualifies.
  std::optional<T> extreme(std::size_t k, bool maximum) const {
    std::optional<T> pick;
    runs(k, [&](std::int64_t, T value) {
      if constexpr (std::is_floating_point_v<T>) {
        if (std::isnan(value)) return;
      }
      if (!pick || (maximum ? value > *pick : value < *pick)) pick = value;
    });
    return pick;
  }

  // One result per slice, in slice order.
  Result<ArrayPtr> aggregate(Aggregation agg) const {
    const std::size_t n = starts_.size();
    switch (agg.kind) {
      case SliceAgg::Sum:
        return dense_result<T>(values_.type(), n, [&](std::size_t k) { return sum(k); });
      case SliceAgg::Count:
        return dense_result<std::int64_t>(arrow::int64(), n, [&](std::size_t k) { return count(k); });
      case SliceAgg::Mean:
        return optional_result<double>(arrow::float64(), n, [&](std::size_t k) { return mean(k); });
      case SliceAgg::Var:
        return optional_result<double>(arrow::float64(), n, [&](std::size_t k) { return variance(k, agg.ddof); });
      case SliceAgg::Std:
        return optional_result<double>(arrow::float64(), n, [&](std::size_t k) -> std::optional<double> {
          auto v = variance(k, agg.ddof);
          if (!v) return std::nullopt;
          return std::sqrt(*v);
        });
      case SliceAgg::Min:
        return optional_result<T>(values_.type(), n, [&](std::size_t k) { return extreme(k, false); });
      case SliceAgg::Max:
        return optional_result<T>(values_.type(), n, [&](std::size_t k) { return extreme(k, true); });
    }
    return std::unexpected(Error(arrow::Status::Invalid("unknown aggregation")));
  }

 private:
  template <class R, class F>
  static Result<ArrayPtr> dense_result(const TypePtr& type, std::size_t n, F&& f) {
    velkar::Vector<R> out(n);
    velkar::parallel_for(n, kMinSlicesPerTask, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) out[k] = f(k);
      return true;
    });
    return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<std::int64_t>(n),
                                                   {nullptr, vector_buffer(std::move(out))}));
  }

  template <class R, class F>
  static Result<ArrayPtr> optional_result(const TypePtr& type, std::size_t n, F&& f) {
    velkar::Vector<R> out(n);
    // One byte per slot while workers write (bits of one byte would race).
    velkar::Vector<std::uint8_t> present(n);
    velkar::parallel_for(n, kMinSlicesPerTask, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        const std::optional<R> value = f(k);
        present[k] = value.has_value();
        out[k] = value.value_or(R{});
      }
      return true;
    });
    std::shared_ptr<arrow::Buffer> validity;
    if (std::find(present.begin(), present.end(), 0) != present.end()) {
      VKA_TRY(auto bitmap, arrow::AllocateEmptyBitmap(static_cast<std::int64_t>(n)));
      for (std::size_t k = 0; k < n; ++k) {
        if (present[k]) arrow::bit_util::SetBit(bitmap->mutable_data(), static_cast<std::int64_t>(k));
      }
      validity = std::move(bitmap);
    }
    return arrow::MakeArray(arrow::ArrayData::Make(type, static_cast<std::int64_t>(n),
                                                   {std::move(validity), vector_buffer(std::move(out))}));
  }

  const arrow::Array& values_;
  const T* raw_;
  bool has_nulls_;
  std::span<const std::int64_t> starts_;
  std::span<const std::int64_t> ends_;
  const Locator& locator_;
};

// Validates the slice list, then aggregates `values` (read through the
// locator) per slice. Booleans aggregate as 0/1 integers; their min and max
// come back as Boolean.
template <class Locator>
Result<ArrayPtr> aggregate(const Locator& locator, const ArrayPtr& values, std::span<const std::int64_t> starts,
                           std::span<const std::int64_t> ends, Aggregation agg) {
  VKA_CHECK(velkar::validate_intervals(starts, ends));
  auto run = [&]<class T>(T*) -> Result<ArrayPtr> {
    return Slices<T, Locator>(*values, starts, ends, locator).aggregate(agg);
  };
  switch (values->type_id()) {
    case arrow::Type::BOOL: {
      VKA_TRY(auto ints, arrow::compute::Cast(*values, arrow::int64()));
      VKA_TRY(auto out, aggregate(locator, ints, starts, ends, agg));
      if (agg.kind != SliceAgg::Min && agg.kind != SliceAgg::Max) return out;
      VKA_TRY(auto flags, arrow::compute::Cast(*out, arrow::boolean()));
      return flags;
    }
    case arrow::Type::INT8: return run(static_cast<std::int8_t*>(nullptr));
    case arrow::Type::INT16: return run(static_cast<std::int16_t*>(nullptr));
    case arrow::Type::INT32: return run(static_cast<std::int32_t*>(nullptr));
    case arrow::Type::INT64: return run(static_cast<std::int64_t*>(nullptr));
    case arrow::Type::UINT8: return run(static_cast<std::uint8_t*>(nullptr));
    case arrow::Type::UINT16: return run(static_cast<std::uint16_t*>(nullptr));
    case arrow::Type::UINT32: return run(static_cast<std::uint32_t*>(nullptr));
    case arrow::Type::UINT64: return run(static_cast<std::uint64_t*>(nullptr));
    case arrow::Type::FLOAT: return run(static_cast<float*>(nullptr));
    case arrow::Type::DOUBLE: return run(static_cast<double*>(nullptr));
    default: return std::unexpected(Error(UnsupportedType{values->type()}));
  }
}

}  // namespace velkar_arrow
