// ArrowRle: run ends (plain 64-bit integers) beside one Arrow array holding a
// value per run. Immutable once built; copies share the values array.
#pragma once

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "columnar/buffers.hpp"
#include "columnar/error.hpp"
#include "core/plan.hpp"
#include "core/rle.hpp"

namespace velkar_arrow {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using TypePtr = std::shared_ptr<arrow::DataType>;

// Functions that compute new values from the values of one, two or n sides;
// they return one value per input position.
using UnaryFunction = std::function<arrow::Result<ArrayPtr>(const ArrayPtr&)>;
using BinaryFunction = std::function<arrow::Result<ArrayPtr>(const ArrayPtr&, const ArrayPtr&)>;
using NaryFunction = std::function<arrow::Result<ArrayPtr>(const std::vector<ArrayPtr>&)>;

struct Aggregation;
class ArrowRleBatch;

class ArrowRle {
 public:
  // Ends as given: as many as values, strictly increasing, the first > 0.
  static Result<ArrowRle> try_new(velkar::Vector<std::int64_t> ends, ArrayPtr values);
  // Run lengths; zero-length runs and their values are dropped.
  static Result<ArrowRle> from_runs(std::span<const std::int64_t> runs, ArrayPtr values);
  // From ends that are valid by construction (derived from a valid sequence).
  static ArrowRle from_valid(velkar::Vector<std::int64_t> ends, ArrayPtr values) {
    return ArrowRle(std::move(ends), std::move(values));
  }
  // A sequence of no runs whose values array still carries `type`.
  static ArrowRle empty(const TypePtr& type);

  // The core sequence of native numbers as a primitive Arrow array.
  template <class T>
  static ArrowRle from_rle(velkar::Rle<T> rle) {
    using ArrowType = typename arrow::CTypeTraits<T>::ArrowType;
    auto [ends, values] = std::move(rle).into_parts();
    const auto length = static_cast<std::int64_t>(values.size());
    auto data = vector_buffer(std::move(values));
    auto array = std::make_shared<arrow::NumericArray<ArrowType>>(length, std::move(data));
    return ArrowRle(std::move(ends), std::move(array));
  }

  // One value per position, merged into runs of identical values.
  static Result<ArrowRle> from_dense(ArrayPtr values);

  std::int64_t length() const { return ends_.empty() ? 0 : ends_.back(); }
  std::size_t num_runs() const { return ends_.size(); }
  std::span<const std::int64_t> ends() const { return ends_; }
  const ArrayPtr& values() const { return values_; }
  const TypePtr& data_type() const { return values_->type(); }

  velkar::Vector<std::int64_t> runs() const;
  velkar::Vector<std::int64_t> starts() const;
  // The run covering `position`, or nothing outside 0 .. length-1.
  std::optional<std::size_t> run_index(std::int64_t position) const;
  // Every position's value: the one place where work grows with the length.
  Result<ArrayPtr> to_dense() const;
  // Positions start .. end-1, bounds clamped; shares the values buffers.
  ArrowRle slice(std::int64_t start, std::int64_t end) const;

  // Merging neighbouring runs (merge.cpp).
  enum class Keep { First, Last };
  // Neighbouring runs with identical values become one run.
  Result<ArrowRle> merge() &&;
  Result<ArrowRle> merge() const&;
  // mask[j] true merges run j + 1 into the group of run j; `keep` picks
  // which run of a group gives the group's value.
  Result<ArrowRle> merge_mask(std::span<const std::uint8_t> mask, Keep keep) const;
  Result<bool> is_merged() const;

  // The values converted to `type` (unrepresentable values become null), merged.
  Result<ArrowRle> cast(const TypePtr& type) const;

  // Combining with other sequences (combine.cpp). A fill is one value of the
  // side's own type that positions past that side's end read; nullptr means
  // no fill, so the side must not be the shorter one.
  velkar::Plan plan_with(const ArrowRle& other) const;
  Result<ArrowRle> zip_with_raw(const ArrowRle& other, const ArrayPtr& fill_self, const ArrayPtr& fill_other,
                                const BinaryFunction& func) const;
  Result<ArrowRle> zip_with(const ArrowRle& other, const ArrayPtr& fill_self, const ArrayPtr& fill_other,
                            const BinaryFunction& func) const;
  // Pads numbers with 0 and booleans with false.
  Result<ArrowRle> op(const ArrowRle& other, const BinaryFunction& kernel) const;
  Result<ArrowRle> zip_with_default(const ArrowRle& other, const BinaryFunction& kernel) const {
    return op(other, kernel);
  }
  // `func` maps the run values (one per run), the ends stay.
  Result<ArrowRle> map(const UnaryFunction& func) const;
  // Identical values at every position, however the runs are split.
  bool operator==(const ArrowRle& other) const;

  // Whole-sequence reductions (reduce.cpp): ten primitive number types, no
  // nulls. sum, min and max give one value of the value type (min/max null
  // when there is nothing to pick); the others a float or nothing.
  Result<ArrayPtr> sum() const;
  Result<std::optional<double>> mean() const;
  Result<std::optional<double>> variance(std::int64_t ddof) const;
  Result<std::optional<double>> std(std::int64_t ddof) const;
  Result<ArrayPtr> min() const;
  Result<ArrayPtr> max() const;

  // One aggregate per slice [starts[k], ends[k]) (slices.cpp).
  Result<ArrayPtr> slice_agg(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                             Aggregation agg) const;

  // The slices [starts[k], ends[k]) as real sequences (ends clamped to the
  // length), keyed by slice number in one UInt64 column "slice" (getitems.cpp).
  Result<ArrowRleBatch> getitems(std::span<const std::int64_t> starts, std::span<const std::int64_t> ends) const;

  // Transforms (shift.cpp, reverse.cpp, fill_null.cpp, true_ranges.cpp).
  Result<ArrowRle> shift(std::int64_t distance, const ArrayPtr& fill) const;
  Result<ArrowRle> reversed() const;
  Result<ArrowRle> fill_null(const ArrayPtr& value) const;
  Result<std::pair<velkar::Ends, velkar::Ends>> true_ranges() const;

 private:
  ArrowRle(velkar::Vector<std::int64_t> ends, ArrayPtr values)
      : ends_(std::move(ends)), values_(std::move(values)) {}

  velkar::Vector<std::int64_t> ends_;
  ArrayPtr values_;
};

}  // namespace velkar_arrow
