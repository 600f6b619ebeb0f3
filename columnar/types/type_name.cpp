/*
 * Renders an Arrow data type as the display text that parse_type reads back. type_name switches on
 * the type id: simple types map to fixed names, while parameterised types recurse into their
 * children through child_field, named_field and join_fields. Field names, zones and extension text
 * go through velkar::quoted, whose escapes the parser's string_literal undoes. Children whose name
 * and nullability match the parser's defaults print as bare types, and all others keep their name.
 * Ids not listed fall back to Arrow's own ToString text.
 */
#include "columnar/types/type_name.hpp"

#include <arrow/extension_type.h>
#include <arrow/type.h>

#include "core/text.hpp"

namespace velkar_arrow {

using velkar::concat;
using velkar::quoted;

namespace {

// These names match the four that the parser's time_unit accepts. Unknown is returned only for a
// value outside the four units.
std::string unit_name(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return "Second";
    case arrow::TimeUnit::MILLI: return "Millisecond";
    case arrow::TimeUnit::MICRO: return "Microsecond";
    case arrow::TimeUnit::NANO: return "Nanosecond";
  }
  return "Unknown";
}

// A field in its named form: "name": Type, with non-null before the type
// when the field does not admit nulls.
std::string named_field(const arrow::Field& field) {
  return concat(quoted(field.name()), ": ", field.nullable() ? "" : "non-null ", type_name(*field.type()));
}

// A child field with a conventional name and nullability prints as its bare
// type; any other child prints in the named form so nothing is lost.
std::string child_field(const arrow::Field& field, std::string_view default_name, bool default_nullable) {
  // Name and nullability must both match. A list whose item is non-nullable prints as List("item":
  // non-null Int64), because the bare form would parse back as nullable.
  if (field.name() == default_name && field.nullable() == default_nullable) return type_name(*field.type());
  return named_field(field);
}

// Fields print in order and always in the named form, which is the only form the parser accepts
// inside Struct.
std::string join_fields(const arrow::DataType& type) {
  std::string out;
  for (int i = 0; i < type.num_fields(); ++i) {
    if (i > 0) out += ", ";
    out += named_field(*type.field(i));
  }
  return out;
}

}  // namespace

std::string type_name(const arrow::DataType& type) {
  using arrow::Type;
  switch (type.id()) {
    case Type::NA: return "Null";
    case Type::BOOL: return "Boolean";
    case Type::INT8: return "Int8";
    case Type::INT16: return "Int16";
    case Type::INT32: return "Int32";
    case Type::INT64: return "Int64";
    case Type::UINT8: return "UInt8";
    case Type::UINT16: return "UInt16";
    case Type::UINT32: return "UInt32";
    case Type::UINT64: return "UInt64";
    case Type::HALF_FLOAT: return "Float16";
    case Type::FLOAT: return "Float32";
    case Type::DOUBLE: return "Float64";
    case Type::STRING: return "Utf8";
    case Type::LARGE_STRING: return "LargeUtf8";
    case Type::STRING_VIEW: return "Utf8View";
    case Type::BINARY: return "Binary";
    case Type::LARGE_BINARY: return "LargeBinary";
    case Type::BINARY_VIEW: return "BinaryView";
    case Type::DATE32: return "Date32";
    case Type::DATE64: return "Date64";
    case Type::TIMESTAMP: {
      const auto& t = static_cast<const arrow::TimestampType&>(type);
      // An empty timezone prints as None, so parsing it back gives a timestamp without zone.
      return concat("Timestamp(", unit_name(t.unit()), ", ",
                    t.timezone().empty() ? std::string("None") : concat("Some(", quoted(t.timezone()), ")"), ")");
    }
    case Type::TIME32: return concat("Time32(", unit_name(static_cast<const arrow::Time32Type&>(type).unit()), ")");
    case Type::TIME64: return concat("Time64(", unit_name(static_cast<const arrow::Time64Type&>(type).unit()), ")");
    case Type::DURATION:
      return concat("Duration(", unit_name(static_cast<const arrow::DurationType&>(type).unit()), ")");
    case Type::INTERVAL_MONTHS: return "Interval(YearMonth)";
    case Type::INTERVAL_DAY_TIME: return "Interval(DayTime)";
    case Type::INTERVAL_MONTH_DAY_NANO: return "Interval(MonthDayNano)";
    case Type::FIXED_SIZE_BINARY:
      return concat("FixedSizeBinary(", static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width(), ")");
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: {
      const auto& t = static_cast<const arrow::DecimalType&>(type);
      // bit_width is 32, 64, 128 or 256. For example, a 128-bit decimal with precision 10 and
      // scale 2 prints as Decimal128(10, 2).
      return concat("Decimal", t.bit_width(), "(", t.precision(), ", ", t.scale(), ")");
    }
    case Type::LIST: return concat("List(", child_field(*type.field(0), "item", true), ")");
    case Type::LARGE_LIST: return concat("LargeList(", child_field(*type.field(0), "item", true), ")");
    case Type::LIST_VIEW: return concat("ListView(", child_field(*type.field(0), "item", true), ")");
    case Type::LARGE_LIST_VIEW: return concat("LargeListView(", child_field(*type.field(0), "item", true), ")");
    case Type::FIXED_SIZE_LIST: {
      const auto& t = static_cast<const arrow::FixedSizeListType&>(type);
      // The item comes first and the size second, the order in which the parser reads them.
      return concat("FixedSizeList(", child_field(*t.value_field(), "item", true), ", ", t.list_size(), ")");
    }
    case Type::STRUCT: return concat("Struct(", join_fields(type), ")");
    case Type::MAP: {
      const auto& t = static_cast<const arrow::MapType&>(type);
      // The key defaults to non-nullable key and the value to nullable value, the same defaults
      // the parser applies. The sorted flag is appended only when keys are sorted.
      return concat("Map(", child_field(*t.key_field(), "key", false), ", ",
                    child_field(*t.item_field(), "value", true), t.keys_sorted() ? ", sorted" : "", ")");
    }
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION: {
      const auto& t = static_cast<const arrow::UnionType&>(type);
      std::string out = type.id() == Type::SPARSE_UNION ? "SparseUnion(" : "DenseUnion(";
      for (int i = 0; i < t.num_fields(); ++i) {
        if (i > 0) out += ", ";
        // Each type code is cast to int so that an int8 code prints as a number, not a character.
        // Codes print beside their fields in field order.
        out += concat(static_cast<int>(t.type_codes()[i]), ": ", named_field(*t.field(i)));
      }
      return out + ")";
    }
    case Type::DICTIONARY: {
      const auto& t = static_cast<const arrow::DictionaryType&>(type);
      // Both index and value recurse through type_name. The ordered flag is appended only when it
      // is set.
      return concat("Dictionary(", type_name(*t.index_type()), ", ", type_name(*t.value_type()),
                    t.ordered() ? ", ordered" : "", ")");
    }
    case Type::RUN_END_ENCODED: {
      const auto& t = static_cast<const arrow::RunEndEncodedType&>(type);
      return concat("RunEndEncoded(", type_name(*t.run_end_type()), ", ", type_name(*t.value_type()), ")");
    }
    case Type::EXTENSION: {
      const auto& t = static_cast<const arrow::ExtensionType&>(type);
      // The extension name and its serialized form are both quoted, so the parser reads each back
      // as one string literal.
      return concat("Extension(", quoted(t.extension_name()), ", ", type_name(*t.storage_type()), ", ",
                    quoted(t.Serialize()), ")");
    }
    // Arrow's own ToString text is not in this display form.
    default: return type.ToString();
  }
}

}  // namespace velkar_arrow
