// The ten plain number types that reductions, slice aggregation and
// coverage compute on: one dispatch from an Arrow type id to the C type.
#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>

namespace velkar_arrow {

// Calls on_number(static_cast<T*>(nullptr)) with T the C type of `id` when it
// is one of Int8 .. UInt64, Float32 or Float64, else otherwise().
template <class OnNumber, class Otherwise>
auto visit_number_type(arrow::Type::type id, OnNumber&& on_number, Otherwise&& otherwise) {
  switch (id) {
    case arrow::Type::INT8: return on_number(static_cast<std::int8_t*>(nullptr));
    case arrow::Type::INT16: return on_number(static_cast<std::int16_t*>(nullptr));
    case arrow::Type::INT32: return on_number(static_cast<std::int32_t*>(nullptr));
    case arrow::Type::INT64: return on_number(static_cast<std::int64_t*>(nullptr));
    case arrow::Type::UINT8: return on_number(static_cast<std::uint8_t*>(nullptr));
    case arrow::Type::UINT16: return on_number(static_cast<std::uint16_t*>(nullptr));
    case arrow::Type::UINT32: return on_number(static_cast<std::uint32_t*>(nullptr));
    case arrow::Type::UINT64: return on_number(static_cast<std::uint64_t*>(nullptr));
    case arrow::Type::FLOAT: return on_number(static_cast<float*>(nullptr));
    case arrow::Type::DOUBLE: return on_number(static_cast<double*>(nullptr));
    default: return otherwise();
  }
}

inline bool is_number_type(arrow::Type::type id) {
  return visit_number_type(id, [](auto*) { return true; }, [] { return false; });
}

}  // namespace velkar_arrow
