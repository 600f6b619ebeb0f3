#include "columnar/cast.hpp"

#include <arrow/array/concatenate.h>
#include <arrow/compute/cast.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>
#include <arrow/visit_type_inline.h>

#include <cmath>
#include <limits>

#include "columnar/rle.hpp"

namespace velkar_arrow {

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;

bool is_plain_number(arrow::Type::type id) {
  return arrow::is_integer(id) || id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
}

// Whether `value` fits the target integer type after truncation toward zero.
template <class Target, class Source>
bool representable(Source value) {
  if constexpr (std::is_floating_point_v<Source>) {
    if (!std::isfinite(value)) return false;
    const long double t = std::trunc(static_cast<long double>(value));
    return t >= static_cast<long double>(std::numeric_limits<Target>::min()) &&
           t <= static_cast<long double>(std::numeric_limits<Target>::max());
  } else if constexpr (std::is_signed_v<Source> == std::is_signed_v<Target>) {
    return value >= std::numeric_limits<Target>::min() && value <= std::numeric_limits<Target>::max();
  } else if constexpr (std::is_signed_v<Source>) {
    return value >= 0 && static_cast<std::make_unsigned_t<Source>>(value) <= std::numeric_limits<Target>::max();
  } else {
    return value <= static_cast<std::make_unsigned_t<Target>>(std::numeric_limits<Target>::max());
  }
}

// Validity of the cast result: valid where the input is valid and its value
// fits the integer target. One pass over the input buffer, no kernel calls.
template <class Target, class Source>
Result<std::shared_ptr<arrow::Buffer>> fitting_validity(const arrow::Array& values) {
  const std::int64_t n = values.length();
  VKA_TRY(auto bitmap, arrow::AllocateEmptyBitmap(n));
  const Source* raw = values.data()->GetValues<Source>(1);
  std::uint8_t* bits = bitmap->mutable_data();
  for (std::int64_t i = 0; i < n; ++i) {
    if (values.IsValid(i) && representable<Target>(raw[i])) arrow::bit_util::SetBit(bits, i);
  }
  return std::shared_ptr<arrow::Buffer>(std::move(bitmap));
}

template <class Target>
Result<std::shared_ptr<arrow::Buffer>> fitting_validity_for(const arrow::Array& values) {
  switch (values.type_id()) {
    case arrow::Type::INT8: return fitting_validity<Target, std::int8_t>(values);
    case arrow::Type::INT16: return fitting_validity<Target, std::int16_t>(values);
    case arrow::Type::INT32: return fitting_validity<Target, std::int32_t>(values);
    case arrow::Type::INT64: return fitting_validity<Target, std::int64_t>(values);
    case arrow::Type::UINT8: return fitting_validity<Target, std::uint8_t>(values);
    case arrow::Type::UINT16: return fitting_validity<Target, std::uint16_t>(values);
    case arrow::Type::UINT32: return fitting_validity<Target, std::uint32_t>(values);
    case arrow::Type::UINT64: return fitting_validity<Target, std::uint64_t>(values);
    case arrow::Type::FLOAT: return fitting_validity<Target, float>(values);
    default: return fitting_validity<Target, double>(values);
  }
}

Result<std::shared_ptr<arrow::Buffer>> fitting_validity_of(const arrow::Array& values, arrow::Type::type target) {
  switch (target) {
    case arrow::Type::INT8: return fitting_validity_for<std::int8_t>(values);
    case arrow::Type::INT16: return fitting_validity_for<std::int16_t>(values);
    case arrow::Type::INT32: return fitting_validity_for<std::int32_t>(values);
    case arrow::Type::INT64: return fitting_validity_for<std::int64_t>(values);
    case arrow::Type::UINT8: return fitting_validity_for<std::uint8_t>(values);
    case arrow::Type::UINT16: return fitting_validity_for<std::uint16_t>(values);
    case arrow::Type::UINT32: return fitting_validity_for<std::uint32_t>(values);
    default: return fitting_validity_for<std::uint64_t>(values);
  }
}

// Numbers to integers: cast without checks, then null out the values that
// did not fit. Floats truncate toward zero.
Result<ArrayPtr> numbers_to_integers(const ArrayPtr& values, const std::shared_ptr<arrow::DataType>& type) {
  VKA_TRY(auto validity, fitting_validity_of(*values, type->id()));
  VKA_TRY(auto unchecked, arrow::compute::Cast(*values, type, arrow::compute::CastOptions::Unsafe(type)));
  auto data = unchecked->data()->Copy();
  data->buffers[0] = std::move(validity);
  data->null_count = arrow::kUnknownNullCount;
  return arrow::MakeArray(std::move(data));
}

// Values whose cast fails become null: halves are cast on their own until
// the failing values are isolated, so a few bad values cost a few extra
// kernel calls rather than one call per value.
Result<ArrayPtr> cast_or_null(const ArrayPtr& values, const std::shared_ptr<arrow::DataType>& type) {
  auto cast = arrow::compute::Cast(*values, type);
  if (cast.ok()) return *cast;
  if (values->length() <= 1) return lift(arrow::MakeArrayOfNull(type, values->length()));
  const std::int64_t half = values->length() / 2;
  VKA_TRY(auto left, cast_or_null(values->Slice(0, half), type));
  VKA_TRY(auto right, cast_or_null(values->Slice(half), type));
  VKA_TRY(auto joined, arrow::Concatenate({left, right}));
  return joined;
}

}  // namespace

Result<ArrayPtr> cast_values(const ArrayPtr& values, const std::shared_ptr<arrow::DataType>& type) {
  if (values->type()->Equals(*type)) return values;
  const auto from = values->type_id();
  // Floats always truncate toward zero, so they take the checked path even
  // when a plain safe cast would fail only on the fraction.
  if (is_plain_number(from) && arrow::is_integer(type->id())) return numbers_to_integers(values, type);
  auto cast = arrow::compute::Cast(*values, type);
  if (cast.ok()) return *cast;
  if (!arrow::compute::CanCast(*values->type(), *type)) return std::unexpected(Error(cast.status()));
  return cast_or_null(values, type);
}

Result<ArrowRle> ArrowRle::cast(const TypePtr& type) const {
  if (data_type()->Equals(*type)) return *this;
  VKA_TRY(auto cast, cast_values(values_, type));
  return ArrowRle(ends_, std::move(cast)).merge();
}

}  // namespace velkar_arrow
