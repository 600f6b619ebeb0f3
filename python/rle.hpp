// The Python class Rle: one immutable ArrowRle.
#pragma once

#include <nanobind/nanobind.h>

#include <vector>

#include "columnar/rle/rle.hpp"

namespace velkar_py {

namespace nb = nanobind;

struct PyRle {
  velkar_arrow::ArrowRle rle;
};

using RleClass = nb::class_<PyRle>;

void bind_rle(nb::module_& m);

// Members grouped by concern, each in its own source.
void bind_rle_access(RleClass& cls);     // indexing, expansion, casting, stream export
void bind_rle_export(RleClass& cls);     // to_arrow, to_polars, to_pandas, to_numpy
void bind_rle_operators(RleClass& cls);  // arithmetic, logical, comparison, unary, numpy's ufuncs
void bind_rle_methods(RleClass& cls);    // map, zip_with, plans, merging, equality
void bind_rle_reduce(RleClass& cls);     // whole-sequence reductions, slice aggregation, bins
void bind_rle_transform(RleClass& cls);  // shift, reverse, fill_null, ranges

nb::object wrap_rle(velkar_arrow::ArrowRle rle);

// The Rles of a list-of-Rle argument named `name`. `owner` is a tuple of the
// items: it keeps each one alive while its pointer is used, even when the
// sequence builds its items on demand or another thread changes it.
struct RleList {
  nb::object owner;
  std::vector<const velkar_arrow::ArrowRle*> sequences;
};
RleList rles_of(nb::handle items, const char* name);

// Unwraps an engine result into a new Rle or raises its error.
nb::object rle_or_raise(velkar_arrow::Result<velkar_arrow::ArrowRle>&& result);

}  // namespace velkar_py
