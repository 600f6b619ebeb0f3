#include "columnar/types/cast.hpp"

#include <arrow/array/concatenate.h>
#include <arrow/compute/cast.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>
#include <arrow/visit_type_inline.h>

#include <cmath>
#include <limits>
#include <string>

#include "columnar/operators/numeric.hpp"
#include "columnar/rle/merge.hpp"
#include "columnar/rle/rle.hpp"
#include "columnar/types/number_types.hpp"
#include "columnar/types/type_name.hpp"
#include "core/text.hpp"

namespace velkar_arrow {

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;

bool is_plain_number(arrow::Type::type id) {
  return arrow::is_integer(id) || id == arrow::Type::FLOAT || id == arrow::Type::DOUBLE;
}

// How a float that is not a whole number converts to an integer type.
enum class Fraction { Truncate, Refuse };

// Whether `value` fits the target integer type after truncation toward zero
// (or, when fractions are refused, without any).
template <class Target, class Source>
bool representable(Source value, Fraction fraction) {
  if constexpr (std::is_floating_point_v<Source>) {
    if (!std::isfinite(value)) return false;
    const long double t = std::trunc(static_cast<long double>(value));
    if (fraction == Fraction::Refuse && t != static_cast<long double>(value)) return false;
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
Result<std::shared_ptr<arrow::Buffer>> fitting_validity(const arrow::Array& values, Fraction fraction) {
  const std::int64_t n = values.length();
  VKA_TRY(auto bitmap, arrow::AllocateEmptyBitmap(n));
  const Source* raw = values.data()->GetValues<Source>(1);
  std::uint8_t* bits = bitmap->mutable_data();
  for (std::int64_t i = 0; i < n; ++i) {
    if (values.IsValid(i) && representable<Target>(raw[i], fraction)) arrow::bit_util::SetBit(bits, i);
  }
  return std::shared_ptr<arrow::Buffer>(std::move(bitmap));
}

template <class Target>
Result<std::shared_ptr<arrow::Buffer>> fitting_validity_for(const arrow::Array& values, Fraction fraction) {
  // Only numbers reach here.
  return visit_number_type(
      values.type_id(), [&]<class Source>(Source*) { return fitting_validity<Target, Source>(values, fraction); },
      [&] { return fitting_validity<Target, double>(values, fraction); });
}

Result<std::shared_ptr<arrow::Buffer>> fitting_validity_of(const arrow::Array& values, arrow::Type::type target,
                                                           Fraction fraction) {
  // Only integer targets reach here.
  return visit_integer_type(
      target, [&]<class Target>(Target*) { return fitting_validity_for<Target>(values, fraction); },
      [&] { return fitting_validity_for<std::uint64_t>(values, fraction); });
}

// Numbers to integers: cast without checks, then null out the values that
// did not fit.
Result<ArrayPtr> numbers_to_integers(const ArrayPtr& values, const std::shared_ptr<arrow::DataType>& type,
                                     Fraction fraction) {
  VKA_TRY(auto validity, fitting_validity_of(*values, type->id(), fraction));
  VKA_TRY(auto unchecked, arrow::compute::Cast(*values, type, arrow::compute::CastOptions::Unsafe(type)));
  auto data = unchecked->data()->Copy();
  data->buffers[0] = std::move(validity);
  data->null_count = arrow::kUnknownNullCount;
  return arrow::MakeArray(std::move(data));
}

// The safe cast, except that integers convert to floats rounded to the
// nearest value (as numpy does) where the safe cast refuses every integer
// beyond the float's exact range.
arrow::compute::CastOptions cast_options(arrow::Type::type from, const std::shared_ptr<arrow::DataType>& type) {
  auto options = arrow::compute::CastOptions::Safe(type);
  options.allow_float_truncate = arrow::is_integer(from) && arrow::is_floating(type->id());
  return options;
}

// Values whose cast fails become null: halves are cast on their own until
// the failing values are isolated, so a few bad values cost a few extra
// kernel calls rather than one call per value.
Result<ArrayPtr> cast_or_null(const ArrayPtr& values, const arrow::compute::CastOptions& options) {
  auto cast = arrow::compute::Cast(*values, options.to_type, options);
  if (cast.ok()) return *cast;
  if (values->length() <= 1) return lift(arrow::MakeArrayOfNull(options.to_type.GetSharedPtr(), values->length()));
  const std::int64_t half = values->length() / 2;
  VKA_TRY(auto left, cast_or_null(values->Slice(0, half), options));
  VKA_TRY(auto right, cast_or_null(values->Slice(half), options));
  VKA_TRY(auto joined, arrow::Concatenate({left, right}));
  return joined;
}

Result<ArrayPtr> convert(const ArrayPtr& values, const std::shared_ptr<arrow::DataType>& type, Fraction fraction) {
  if (values->type()->Equals(*type)) return values;
  const auto from = values->type_id();
  // Floats take the checked path even when a plain safe cast would fail
  // only on the fraction, so that they can truncate toward zero.
  if (is_plain_number(from) && arrow::is_integer(type->id())) return numbers_to_integers(values, type, fraction);
  const auto options = cast_options(from, type);
  auto cast = arrow::compute::Cast(*values, type, options);
  if (cast.ok()) return *cast;
  if (!arrow::compute::CanCast(*values->type(), *type)) return std::unexpected(Error(cast.status()));
  return cast_or_null(values, options);
}

// Whether position i holds a finite value; values of other types always do.
bool finite_at(const arrow::Array& values, std::int64_t i) {
  if (values.type_id() == arrow::Type::HALF_FLOAT) {
    return (values.data()->GetValues<std::uint16_t>(1)[i] & 0x7C00) != 0x7C00;
  }
  return visit_number_type(
      values.type_id(),
      [&]<class T>(T*) {
        if constexpr (std::is_floating_point_v<T>) return std::isfinite(values.data()->GetValues<T>(1)[i]);
        return true;
      },
      [] { return true; });
}

// The value at `i` as messages show it: text quoted, other values as Arrow prints them.
std::string value_text(const arrow::Array& values, std::int64_t i) {
  auto scalar = values.GetScalar(i);
  if (!scalar.ok()) return "?";
  if (arrow::is_base_binary_like(values.type_id()) || arrow::is_binary_view_like(values.type_id())) {
    const auto& text = static_cast<const arrow::BaseBinaryScalar&>(**scalar);
    return velkar::quoted(text.view());
  }
  return (*scalar)->ToString();
}

}  // namespace

Result<ArrayPtr> cast_values(const ArrayPtr& values, const std::shared_ptr<arrow::DataType>& type) {
  return convert(values, type, Fraction::Truncate);
}

Result<ArrayPtr> cast_exact(const ArrayPtr& values, const std::shared_ptr<arrow::DataType>& type) {
  if (values->type()->Equals(*type)) return values;
  VKA_TRY(auto cast, convert(values, type, Fraction::Refuse));
  // A number beyond a float type's range becomes infinite rather than null.
  const bool number = is_numeric_type(*values->type());
  for (std::int64_t i = 0; i < values->length(); ++i) {
    if (values->IsNull(i)) continue;
    if (cast->IsNull(i) || (number && finite_at(*values, i) && !finite_at(*cast, i))) {
      return std::unexpected(Error(Unrepresentable{value_text(*values, i), type}));
    }
  }
  return cast;
}

Result<ArrowRle> cast(const ArrowRle& rle, const TypePtr& type) {
  if (rle.data_type()->Equals(*type)) return rle;
  VKA_TRY(auto converted, cast_values(rle.values(), type));
  return merge(rle.with_values(std::move(converted)));
}

}  // namespace velkar_arrow
