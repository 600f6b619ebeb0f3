// ArrowRle: run ends (plain 64-bit integers) beside one Arrow array holding a
// value per run. Immutable once built; copies share the values array. This is
// the value type and its invariants only: every operation on sequences is a
// free function in the header named after its concept (merge, combine,
// reduce, slices, transform, ...).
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

#include "columnar/errors/error.hpp"
#include "columnar/values/buffers.hpp"
#include "core/rle.hpp"

namespace velkar_arrow {

using ArrayPtr = std::shared_ptr<arrow::Array>;
using TypePtr = std::shared_ptr<arrow::DataType>;

// Functions that compute new values from the values of one, two or n sides;
// they return one value per input position.
using UnaryFunction = std::function<arrow::Result<ArrayPtr>(const ArrayPtr&)>;
using BinaryFunction = std::function<arrow::Result<ArrayPtr>(const ArrayPtr&, const ArrayPtr&)>;
using NaryFunction = std::function<arrow::Result<ArrayPtr>(const std::vector<ArrayPtr>&)>;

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
  // Positions start .. end-1, bounds clamped; shares the values buffers.
  ArrowRle slice(std::int64_t start, std::int64_t end) const;
  // The same run ends with other values, one per run (the caller checks the
  // count); not merged.
  ArrowRle with_values(ArrayPtr values) const { return ArrowRle(ends_, std::move(values)); }

 private:
  ArrowRle(velkar::Vector<std::int64_t> ends, ArrayPtr values) : ends_(std::move(ends)), values_(std::move(values)) {}

  velkar::Vector<std::int64_t> ends_;
  ArrayPtr values_;
};

}  // namespace velkar_arrow
