// The Python wrapper of record batches, and the stream export of one batch
// that the sequence and batch classes share.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/record_batch.h>

#include <memory>
#include <vector>

namespace velkar_py {

namespace nb = nanobind;

struct PyTable {
  std::shared_ptr<arrow::Schema> schema;
  std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
};

void bind_table(nb::module_& m);

// A table object holding one batch.
nb::object table_to_py(std::shared_ptr<arrow::RecordBatch> batch);

// An Arrow C stream capsule yielding `batches` (cast to the requested schema
// when one is given and every column can be cast).
nb::capsule table_capsule(const std::shared_ptr<arrow::Schema>& schema,
                          const std::vector<std::shared_ptr<arrow::RecordBatch>>& batches, nb::handle requested_schema);

}  // namespace velkar_py
