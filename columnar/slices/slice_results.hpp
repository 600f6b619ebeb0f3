// The output arrays of a slice walk: one value per slice, in slice order,
// written by the walk's parallel tasks into preallocated slots and handed to
// Arrow without a copy.
#pragma once

#include <arrow/array.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "columnar/errors/error.hpp"
#include "columnar/rle/rle.hpp"
#include "columnar/slices/slice_order.hpp"
#include "columnar/values/buffers.hpp"
#include "core/vector.hpp"

namespace velkar_arrow {

// An array of `type` holding f(k, finger) of C type R for every slice; no
// nulls.
template <class R, class Locator, class F>
Result<ArrayPtr> dense_result(const TypePtr& type, const SliceLocator<Locator>& slices, F&& f) {
  const std::size_t n = slices.size();
  velkar::Vector<R> out(n);
  for_each_slice(slices, [&](std::size_t k, Finger& finger) { out[k] = f(k, finger); });
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, static_cast<std::int64_t>(n), {nullptr, vector_buffer(std::move(out))}));
}

// The same for an f giving std::optional<R>: null where it gives none.
template <class R, class Locator, class F>
Result<ArrayPtr> optional_result(const TypePtr& type, const SliceLocator<Locator>& slices, F&& f) {
  const std::size_t n = slices.size();
  velkar::Vector<R> out(n);
  // One byte per slot while workers write (bits of one byte would race).
  velkar::Vector<std::uint8_t> present(n);
  for_each_slice(slices, [&](std::size_t k, Finger& finger) {
    const std::optional<R> value = f(k, finger);
    present[k] = value.has_value();
    out[k] = value.value_or(R{});
  });
  std::shared_ptr<arrow::Buffer> validity;
  if (std::find(present.begin(), present.end(), 0) != present.end()) {
    VKA_TRY(auto bitmap, arrow::AllocateEmptyBitmap(static_cast<std::int64_t>(n)));
    for (std::size_t k = 0; k < n; ++k) {
      if (present[k]) arrow::bit_util::SetBit(bitmap->mutable_data(), static_cast<std::int64_t>(k));
    }
    validity = std::move(bitmap);
  }
  return arrow::MakeArray(
      arrow::ArrayData::Make(type, static_cast<std::int64_t>(n), {std::move(validity), vector_buffer(std::move(out))}));
}

}  // namespace velkar_arrow
