// The one place that turns an Arrow type id or a value width into a C type:
// every algorithm that reads values in place is written once as a template
// and reaches its instances through these visitors.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>

namespace velkar_arrow {

// Calls on_integer(static_cast<T*>(nullptr)) with T the C type of `id` when
// it is one of Int8 .. UInt64, else otherwise().
template <class OnInteger, class Otherwise>
auto visit_integer_type(arrow::Type::type id, OnInteger&& on_integer, Otherwise&& otherwise) {
  switch (id) {
    case arrow::Type::INT8: return on_integer(static_cast<std::int8_t*>(nullptr));
    case arrow::Type::INT16: return on_integer(static_cast<std::int16_t*>(nullptr));
    case arrow::Type::INT32: return on_integer(static_cast<std::int32_t*>(nullptr));
    case arrow::Type::INT64: return on_integer(static_cast<std::int64_t*>(nullptr));
    case arrow::Type::UINT8: return on_integer(static_cast<std::uint8_t*>(nullptr));
    case arrow::Type::UINT16: return on_integer(static_cast<std::uint16_t*>(nullptr));
    case arrow::Type::UINT32: return on_integer(static_cast<std::uint32_t*>(nullptr));
    case arrow::Type::UINT64: return on_integer(static_cast<std::uint64_t*>(nullptr));
    default: return otherwise();
  }
}

// The same for the ten plain number types: the integers, Float32 and Float64.
template <class OnNumber, class Otherwise>
auto visit_number_type(arrow::Type::type id, OnNumber&& on_number, Otherwise&& otherwise) {
  switch (id) {
    case arrow::Type::FLOAT: return on_number(static_cast<float*>(nullptr));
    case arrow::Type::DOUBLE: return on_number(static_cast<double*>(nullptr));
    default: return visit_integer_type(id, on_number, otherwise);
  }
}

// The same for Float32 and Float64 alone.
template <class OnFloat, class Otherwise>
auto visit_float_type(arrow::Type::type id, OnFloat&& on_float, Otherwise&& otherwise) {
  switch (id) {
    case arrow::Type::FLOAT: return on_float(static_cast<float*>(nullptr));
    case arrow::Type::DOUBLE: return on_float(static_cast<double*>(nullptr));
    default: return otherwise();
  }
}

inline bool is_number_type(arrow::Type::type id) {
  return visit_number_type(id, [](auto*) { return true; }, [] { return false; });
}

// Calls on_word(static_cast<W*>(nullptr)) with W the unsigned integer of
// `bytes` bytes when it is 1, 2, 4 or 8, else otherwise(): fixed-width values
// copied or compared as raw words.
template <class OnWord, class Otherwise>
auto visit_word(std::int64_t bytes, OnWord&& on_word, Otherwise&& otherwise) {
  switch (bytes) {
    case 1: return on_word(static_cast<std::uint8_t*>(nullptr));
    case 2: return on_word(static_cast<std::uint16_t*>(nullptr));
    case 4: return on_word(static_cast<std::uint32_t*>(nullptr));
    case 8: return on_word(static_cast<std::uint64_t*>(nullptr));
    default: return otherwise();
  }
}

}  // namespace velkar_arrow
