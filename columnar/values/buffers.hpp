// Arrow buffers and arrays that take over vectors without copying.
#pragma once

#include <arrow/array.h>
#include <arrow/buffer.h>

#include <memory>
#include <vector>

#include "core/vector.hpp"

namespace velkar_arrow {

namespace detail {

template <class V>
class VectorBuffer : public arrow::Buffer {
 public:
  explicit VectorBuffer(V values) : arrow::Buffer(nullptr, 0), values_(std::move(values)) {
    data_ = reinterpret_cast<const std::uint8_t*>(values_.data());
    size_ = capacity_ = static_cast<std::int64_t>(values_.size() * sizeof(typename V::value_type));
    is_mutable_ = false;
  }

 private:
  V values_;
};

}  // namespace detail

template <class T, class Alloc>
std::shared_ptr<arrow::Buffer> vector_buffer(std::vector<T, Alloc> values) {
  return std::make_shared<detail::VectorBuffer<std::vector<T, Alloc>>>(std::move(values));
}

// An Int64 array over the vector's memory.
inline std::shared_ptr<arrow::Array> int64_array_of(velkar::Vector<std::int64_t> values) {
  const auto n = static_cast<std::int64_t>(values.size());
  return std::make_shared<arrow::Int64Array>(n, vector_buffer(std::move(values)));
}

}  // namespace velkar_arrow
