// Conversion of Python inputs into Arrow arrays and plain vectors. Every entry
// point reads its array arguments through these, so all of them accept the
// same input forms and report the same messages.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/vector.hpp"

namespace velkar_py {

namespace nb = nanobind;

// One Arrow array from Arrow PyCapsule exporters, buffer-protocol objects,
// objects with to_numpy(), numpy-like objects with tolist(), or sequences.
std::shared_ptr<arrow::Array> array_from_py(nb::handle obj);

// The `__name__` of an object's type, as messages quote it.
std::string python_type_name(nb::handle obj);

// 64-bit signed integers read from Python: a view of the input's own buffer
// when it already holds them (no copy), else a converted copy.
class Int64s {
 public:
  Int64s(std::shared_ptr<arrow::Array> owner, std::span<const std::int64_t> view)
      : owner_(std::move(owner)), view_(view) {}
  explicit Int64s(velkar::Ends owned) : owned_(std::move(owned)), view_(owned_) {}
  Int64s(Int64s&& other) noexcept
      : owner_(std::move(other.owner_)),
        owned_(std::move(other.owned_)),
        view_(owner_ ? other.view_ : std::span<const std::int64_t>(owned_)) {}

  operator std::span<const std::int64_t>() const { return view_; }
  std::size_t size() const { return view_.size(); }
  // An owned vector of the values (a copy unless they were converted).
  velkar::Ends to_vector() && {
    if (owner_) return velkar::Ends(view_.begin(), view_.end());
    return std::move(owned_);
  }

 private:
  std::shared_ptr<arrow::Array> owner_;
  velkar::Ends owned_;
  std::span<const std::int64_t> view_;
};

// 64-bit signed integers; `name` is the parameter named in messages.
Int64s ints_from_py(nb::handle obj, const char* name);

// Booleans (numbers count as true when non-zero).
std::vector<std::uint8_t> bools_from_py(nb::handle obj);

}  // namespace velkar_py
