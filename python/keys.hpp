// Key tables read from Python: data frames, Arrow tables, dicts of columns
// or a single (named) series.
#pragma once

#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>

#include <memory>

namespace velkar_py {

namespace nb = nanobind;

// One row per key (or per interval); raises the conversion's Python error.
std::shared_ptr<arrow::RecordBatch> keys_from_py(nb::handle obj);

}  // namespace velkar_py
