// Lengths per key read from Python, and the RleBatch members that use them.
#pragma once

#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>

#include <memory>

#include "python/batch.hpp"

namespace velkar_py {

namespace nb = nanobind;

// A `lengths` argument as a table: any key table (dict of columns, Arrow
// table or stream, pandas or polars frame) holding key columns plus
// `length`, or, when the keys have one column, a dict {key: length}.
std::shared_ptr<arrow::RecordBatch> lengths_from_py(nb::handle obj, const arrow::Schema& key_schema);

void bind_batch_lengths(BatchClass& cls);  // lengths, with_lengths

}  // namespace velkar_py
