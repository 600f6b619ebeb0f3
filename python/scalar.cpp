/*
 * Converts one element of an Arrow array into a native Python object. value_to_py returns None for
 * a null slot before it looks at the type, then dispatches on the type id. Integer, float and
 * boolean values become Python numbers, the string and binary layouts copy their bytes into str or
 * bytes, and decimals are formatted as text and parsed by decimal.Decimal. Every other type is
 * sliced to a one-element array and converted by pyarrow. The Decimal class is looked up once and
 * kept, while pyarrow is imported on every call down that last path.
 */
#include "python/scalar.hpp"

#include <arrow/array.h>
#include <arrow/type.h>
#include <arrow/util/decimal.h>
#include <arrow/util/float16.h>

#include "python/array_object.hpp"

namespace velkar_py {

namespace {

// The cast is unchecked, so it is only sound once the type_id switch has picked the array class
// that matches the type.
template <class ArrayType>
const ArrayType& as(const arrow::Array& array) {
  return static_cast<const ArrayType&>(array);
}

nb::object decimal_from_text(const std::string& text) {
  // Kept for the life of the interpreter (a static nb::object would be
  // released after the interpreter has finalised).
  static nb::handle decimal = nb::object(nb::module_::import_("decimal").attr("Decimal")).release();
  // Building the Decimal from text keeps every digit and the scale, so "1.50" stays exactly 1.50
  // instead of passing through a binary float.
  return decimal(nb::str(text.data(), text.size()));
}

// Types without a direct conversion go through pyarrow's scalar, which is
// imported only when such a value is asked for.
nb::object via_pyarrow(const std::shared_ptr<arrow::Array>& values, std::int64_t index) {
  nb::object pyarrow = nb::module_::import_("pyarrow");
  // A one-element slice shares the source buffers, so only that element reaches pyarrow, and
  // pyarrow.array reads it through the wrapper's Arrow interface.
  nb::object array = pyarrow.attr("array")(wrap_array(values->Slice(index, 1)));
  return array[0].attr("as_py")();
}

}  // namespace

nb::object value_to_py(const std::shared_ptr<arrow::Array>& values, std::int64_t index) {
  const arrow::Array& a = *values;
  // Testing the validity bitmap before the switch makes every type give None for a null, including
  // the types converted by pyarrow.
  if (a.IsNull(index)) return nb::none();
  switch (a.type_id()) {
    case arrow::Type::BOOL: return nb::bool_(as<arrow::BooleanArray>(a).Value(index));
    case arrow::Type::INT8: return nb::int_(as<arrow::Int8Array>(a).Value(index));
    case arrow::Type::INT16: return nb::int_(as<arrow::Int16Array>(a).Value(index));
    case arrow::Type::INT32: return nb::int_(as<arrow::Int32Array>(a).Value(index));
    case arrow::Type::INT64: return nb::int_(as<arrow::Int64Array>(a).Value(index));
    case arrow::Type::UINT8: return nb::int_(as<arrow::UInt8Array>(a).Value(index));
    case arrow::Type::UINT16: return nb::int_(as<arrow::UInt16Array>(a).Value(index));
    case arrow::Type::UINT32: return nb::int_(as<arrow::UInt32Array>(a).Value(index));
    // The unsigned conversion covers the whole uint64 range, up to 18446744073709551615, and steal
    // adopts the new reference the call returns.
    case arrow::Type::UINT64: return nb::steal(PyLong_FromUnsignedLongLong(as<arrow::UInt64Array>(a).Value(index)));
    case arrow::Type::HALF_FLOAT:
      // The array stores raw 16-bit patterns, which Float16 reinterprets before widening to
      // double.
      return nb::float_(arrow::util::Float16::FromBits(as<arrow::HalfFloatArray>(a).Value(index)).ToDouble());
    case arrow::Type::FLOAT: return nb::float_(as<arrow::FloatArray>(a).Value(index));
    case arrow::Type::DOUBLE: return nb::float_(as<arrow::DoubleArray>(a).Value(index));
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: {
      // The three string layouts differ only in the accessor that yields the view, and the view is
      // copied into the Python str before it returns.
      std::string_view v = a.type_id() == arrow::Type::STRING         ? as<arrow::StringArray>(a).GetView(index)
                           : a.type_id() == arrow::Type::LARGE_STRING ? as<arrow::LargeStringArray>(a).GetView(index)
                                                                      : as<arrow::StringViewArray>(a).GetView(index);
      return nb::str(v.data(), v.size());
    }
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::BINARY_VIEW:
    // Fixed-size binary values also come back as bytes, each exactly as long as the type's width.
    case arrow::Type::FIXED_SIZE_BINARY: {
      std::string_view v = a.type_id() == arrow::Type::BINARY         ? as<arrow::BinaryArray>(a).GetView(index)
                           : a.type_id() == arrow::Type::LARGE_BINARY ? as<arrow::LargeBinaryArray>(a).GetView(index)
                           : a.type_id() == arrow::Type::BINARY_VIEW
                               ? as<arrow::BinaryViewArray>(a).GetView(index)
                               : as<arrow::FixedSizeBinaryArray>(a).GetView(index);
      return nb::bytes(v.data(), v.size());
    }
    // FormatValue applies the scale, so an unscaled 150 at scale 2 is formatted as "1.50" before
    // Decimal parses it.
    case arrow::Type::DECIMAL128: return decimal_from_text(as<arrow::Decimal128Array>(a).FormatValue(index));
    case arrow::Type::DECIMAL256: return decimal_from_text(as<arrow::Decimal256Array>(a).FormatValue(index));
    // Any type id not listed above, including the decimal widths that lack a case here, falls
    // through to pyarrow's own conversion.
    default: return via_pyarrow(values, index);
  }
}

}  // namespace velkar_py
