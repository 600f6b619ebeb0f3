/*
 * Renders a key row as a Python-style tuple for messages, one value per key column, falling back
 * to Arrow's own scalar text for types without a special case.
 */
#include "columnar/keys/key_text.hpp"

#include <arrow/array.h>
#include <arrow/scalar.h>
#include <arrow/type_traits.h>

#include "core/text.hpp"

namespace velkar_arrow {

namespace {

std::string scalar_text(const arrow::Scalar& scalar) {
  if (!scalar.is_valid) return "None";
  switch (scalar.type->id()) {
    case arrow::Type::DICTIONARY: {
      auto value = static_cast<const arrow::DictionaryScalar&>(scalar).GetEncodedValue();
      // A dictionary value prints as its decoded value, so a categorical reads like its text. If
      // decoding fails, the scalar's own text is used.
      return value.ok() ? scalar_text(**value) : scalar.ToString();
    }
    case arrow::Type::BOOL: return static_cast<const arrow::BooleanScalar&>(scalar).value ? "True" : "False";
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: return velkar::quoted(static_cast<const arrow::BaseBinaryScalar&>(scalar).view());
    default: return scalar.ToString();
  }
}

}  // namespace

std::string key_text(const arrow::RecordBatch& keys, std::int64_t row) {
  std::string out = "(";
  for (int c = 0; c < keys.num_columns(); ++c) {
    if (c > 0) out += ", ";
    auto scalar = keys.column(c)->GetScalar(row);
    // A value that cannot be read prints as "?" rather than failing the message.
    out += scalar.ok() ? scalar_text(**scalar) : "?";
  }
  // A one-column key gets a trailing comma, as in ("chr1",), the form of a one-element tuple.
  return out + (keys.num_columns() == 1 ? ",)" : ")");
}

}  // namespace velkar_arrow
