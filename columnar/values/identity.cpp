#include "columnar/values/identity.hpp"

#include <arrow/compare.h>
#include <arrow/compute/api_vector.h>
#include <arrow/datum.h>
#include <arrow/extension_type.h>
#include <arrow/type_traits.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/float16.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "columnar/types/number_types.hpp"

namespace velkar_arrow {

namespace {

// How floats compare: the identity rule (any NaN equals any NaN), or plain
// bit equality (dictionary values, where payloads count).
enum class FloatRule { NanEqual, Bits };

// Runs `same(i)` for every pair, folding in validity: two nulls are identical,
// a null and a value are not. Pairs without nulls skip the bitmap reads.
template <class Same>
Mask compare_with_validity(const arrow::Array& a, const arrow::Array& b, Same same) {
  const std::int64_t n = a.length();
  Mask out(static_cast<std::size_t>(n));
  // Written through a local pointer: byte stores through the vector could
  // alias its own fields and force a reload per element.
  std::uint8_t* const mask = out.data();
  if (a.null_count() == 0 && b.null_count() == 0) {
    for (std::int64_t i = 0; i < n; ++i) mask[i] = same(i);
    return out;
  }
  for (std::int64_t i = 0; i < n; ++i) {
    const bool va = a.IsValid(i);
    const bool vb = b.IsValid(i);
    mask[i] = va == vb && (!va || same(i));
  }
  return out;
}

template <class Bits>
Mask fixed_width(const arrow::Array& a, const arrow::Array& b) {
  const Bits* x = a.data()->GetValues<Bits>(1);
  const Bits* y = b.data()->GetValues<Bits>(1);
  // Captured by value: the mask is written through bytes, which may alias
  // anything a reference capture points to, and that would stop the loop
  // from vectorising.
  return compare_with_validity(a, b, [x, y](std::int64_t i) { return x[i] == y[i]; });
}

Mask fixed_bytes(const arrow::Array& a, const arrow::Array& b, int width) {
  const std::uint8_t* x = a.data()->buffers[1]->data() + a.offset() * width;
  const std::uint8_t* y = b.data()->buffers[1]->data() + b.offset() * width;
  return compare_with_validity(
      a, b, [x, y, width](std::int64_t i) { return std::memcmp(x + i * width, y + i * width, width) == 0; });
}

template <class Float, class Bits>
Mask floats(const arrow::Array& a, const arrow::Array& b, FloatRule rule) {
  const Float* x = a.data()->GetValues<Float>(1);
  const Float* y = b.data()->GetValues<Float>(1);
  if (rule == FloatRule::Bits) {
    return compare_with_validity(
        a, b, [x, y](std::int64_t i) { return std::bit_cast<Bits>(x[i]) == std::bit_cast<Bits>(y[i]); });
  }
  return compare_with_validity(a, b, [x, y](std::int64_t i) {
    return std::bit_cast<Bits>(x[i]) == std::bit_cast<Bits>(y[i]) || (std::isnan(x[i]) && std::isnan(y[i]));
  });
}

Mask half_floats(const arrow::Array& a, const arrow::Array& b, FloatRule rule) {
  const std::uint16_t* x = a.data()->GetValues<std::uint16_t>(1);
  const std::uint16_t* y = b.data()->GetValues<std::uint16_t>(1);
  return compare_with_validity(a, b, [&](std::int64_t i) {
    if (x[i] == y[i]) return true;
    return rule == FloatRule::NanEqual && arrow::util::Float16::FromBits(x[i]).is_nan() &&
           arrow::util::Float16::FromBits(y[i]).is_nan();
  });
}

Mask booleans(const arrow::Array& a, const arrow::Array& b) {
  const auto& x = static_cast<const arrow::BooleanArray&>(a);
  const auto& y = static_cast<const arrow::BooleanArray&>(b);
  return compare_with_validity(a, b, [&](std::int64_t i) { return x.Value(i) == y.Value(i); });
}

// Short strings (the common case: chromosome names, labels) compare in an
// inline loop; a call to memcmp per pair would cost more than the bytes.
inline bool same_bytes(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return false;
  if (x.size() > 16) return std::memcmp(x.data(), y.data(), x.size()) == 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (x[k] != y[k]) return false;
  }
  return true;
}

template <class ArrayType>
Mask byte_strings(const arrow::Array& a, const arrow::Array& b) {
  const auto& x = static_cast<const ArrayType&>(a);
  const auto& y = static_cast<const ArrayType&>(b);
  return compare_with_validity(a, b, [&](std::int64_t i) { return same_bytes(x.GetView(i), y.GetView(i)); });
}

// Whole-value comparison for nested types: nulls inside equal nulls, floats
// inside by bit order (NaN equals NaN, 0.0 differs from -0.0).
Mask nested(const arrow::Array& a, const arrow::Array& b) {
  const auto options = arrow::EqualOptions::Defaults().nans_equal(true).signed_zeros_equal(false);
  return compare_with_validity(a, b, [&](std::int64_t i) { return a.RangeEquals(b, i, i + 1, i, options); });
}

Result<Mask> pairs(const arrow::Array& a, const arrow::Array& b, FloatRule rule);

Result<Mask> dictionaries(const arrow::Array& a, const arrow::Array& b) {
  const auto& x = static_cast<const arrow::DictionaryArray&>(a);
  const auto& y = static_cast<const arrow::DictionaryArray&>(b);
  VKA_TRY(auto decoded_a, arrow::compute::Take(x.dictionary(), x.indices()));
  VKA_TRY(auto decoded_b, arrow::compute::Take(y.dictionary(), y.indices()));
  return pairs(*decoded_a.make_array(), *decoded_b.make_array(), FloatRule::Bits);
}

Result<Mask> pairs(const arrow::Array& a, const arrow::Array& b, FloatRule rule) {
  using arrow::Type;
  if (!a.type()->Equals(*b.type()) || a.length() != b.length()) {
    return std::unexpected(Error(arrow::Status::Invalid("identity needs arrays of one type and length")));
  }
  switch (a.type_id()) {
    case Type::NA: return Mask(static_cast<std::size_t>(a.length()), 1);
    case Type::BOOL: return booleans(a, b);
    case Type::HALF_FLOAT: return half_floats(a, b, rule);
    case Type::FLOAT: return floats<float, std::uint32_t>(a, b, rule);
    case Type::DOUBLE: return floats<double, std::uint64_t>(a, b, rule);
    case Type::STRING:
    case Type::BINARY: return byte_strings<arrow::BinaryArray>(a, b);
    case Type::LARGE_STRING:
    case Type::LARGE_BINARY: return byte_strings<arrow::LargeBinaryArray>(a, b);
    case Type::STRING_VIEW:
    case Type::BINARY_VIEW: return byte_strings<arrow::BinaryViewArray>(a, b);
    case Type::DICTIONARY: return dictionaries(a, b);
    case Type::EXTENSION: {
      const auto& x = static_cast<const arrow::ExtensionArray&>(a);
      const auto& y = static_cast<const arrow::ExtensionArray&>(b);
      return pairs(*x.storage(), *y.storage(), rule);
    }
    default: break;
  }
  if (arrow::is_fixed_width(a.type_id()) && !arrow::is_nested(a.type_id())) {
    const int bits = a.type()->bit_width();
    if (bits > 0 && bits % 8 == 0) {
      return visit_word(
          bits / 8, [&]<class Word>(Word*) { return fixed_width<Word>(a, b); },
          [&] { return fixed_bytes(a, b, bits / 8); });
    }
  }
  return nested(a, b);
}

}  // namespace

Result<Mask> identical_pairs(const arrow::Array& a, const arrow::Array& b) { return pairs(a, b, FloatRule::NanEqual); }

Result<Mask> identical_neighbours(const arrow::Array& values) {
  const std::int64_t n = values.length();
  if (n < 2) return Mask{};
  return identical_pairs(*values.Slice(0, n - 1), *values.Slice(1, n - 1));
}

}  // namespace velkar_arrow
