// Single values, fill arguments and table-like probes.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/array.h>

namespace velkar_py {

namespace nb = nanobind;

// The three states of a fill parameter whose Python default is `...`.
struct FillArg {
  enum class State { Absent, Null, Value } state = State::Absent;
  nb::object value;

  static FillArg from_py(nb::handle obj);
};

// A dict, or anything with `columns` or `column_names` (data frames, tables).
bool is_table_like(nb::handle obj);

// One value as a one-element array: None is Null, then bool, int (64-bit),
// float, str, and finally any array-like holding exactly one value.
std::shared_ptr<arrow::Array> scalar_from_py(nb::handle obj);

// A fill value of no type yet: as scalar_from_py, but an int beyond 64
// signed bits that fits 64 unsigned ones stays exact (UInt64).
std::shared_ptr<arrow::Array> fill_scalar(nb::handle obj);

// A fill value: one value of exactly `type`, the object's own value or a
// ValueError naming it (never a null or a truncated number in its place).
// Every fill parameter reads its value here.
std::shared_ptr<arrow::Array> fill_value(nb::handle obj, const std::shared_ptr<arrow::DataType>& type);

// The fill value a FillArg stands for, of exactly `type`.
std::shared_ptr<arrow::Array> fill_array(const FillArg& fill, const std::shared_ptr<arrow::DataType>& type);

}  // namespace velkar_py
