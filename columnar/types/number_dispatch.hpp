// Running an algorithm on the values of a number array, read in place as a
// typed span: the ten plain number types, without nulls.
#pragma once

#include <arrow/array.h>

#include <span>

#include "columnar/errors/error.hpp"
#include "columnar/types/number_types.hpp"

namespace velkar_arrow {

// f(values as std::span<const T>) for the ten number types after the null
// check; other types are unsupported.
template <class F>
auto with_number_values(const std::shared_ptr<arrow::Array>& values, F&& f) -> decltype(f(std::span<const double>())) {
  using Out = decltype(f(std::span<const double>()));
  auto run = [&]<class T>(T*) -> Out {
    if (values->null_count() != 0) return std::unexpected(Error(UnexpectedNulls{}));
    return f(std::span<const T>(values->data()->GetValues<T>(1), static_cast<std::size_t>(values->length())));
  };
  return visit_number_type(values->type_id(), run,
                           [&]() -> Out { return std::unexpected(Error(UnsupportedType{values->type()})); });
}

}  // namespace velkar_arrow
