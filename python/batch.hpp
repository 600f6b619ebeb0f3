// The Python class RleBatch: one immutable ArrowRleBatch.
#pragma once

#include <nanobind/nanobind.h>

#include "columnar/batch/batch.hpp"

namespace velkar_py {

namespace nb = nanobind;

struct PyRleBatch {
  velkar_arrow::ArrowRleBatch batch;
};

using BatchClass = nb::class_<PyRleBatch>;

void bind_batch(nb::module_& m);

// Members grouped by concern, each in its own source.
void bind_batch_access(BatchClass& cls);     // keys, lookup, items, repr, exports, file writers
void bind_batch_reduce(BatchClass& cls);     // per-key aggregation tables, slice aggregation, bins, profiles
void bind_batch_operators(BatchClass& cls);  // arithmetic, logical and comparison operators, numpy's ufuncs
void bind_batch_methods(BatchClass& cls);    // zip_with, map, shift, reverse, collapse
void bind_batch_matrix(BatchClass& cls);     // rows of signal matrices over regions

nb::object wrap_batch(velkar_arrow::ArrowRleBatch batch);

// Unwraps an engine result into a new RleBatch or raises its error.
nb::object batch_or_raise(velkar_arrow::Result<velkar_arrow::ArrowRleBatch>&& result);

}  // namespace velkar_py
