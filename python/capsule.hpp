// The Arrow PyCapsule interface: importing arrays and streams that Python
// objects export, and exporting ours.
#pragma once

#include <nanobind/nanobind.h>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/result.h>

namespace velkar_py {

namespace nb = nanobind;

// Imports `obj.__arrow_c_array__()` or, without it, `obj.__arrow_c_stream__()`
// as one array: no chunks give an empty array of the stream's type, one chunk
// is used as it is, several are concatenated. A Python error raised by the
// export call is left set and reported as an error status.
arrow::Result<std::shared_ptr<arrow::Array>> import_capsule_array(nb::handle obj, bool has_array, bool has_stream);

// (schema capsule, array capsule) for `array`, cast to the requested schema
// when one is given and the cast is possible.
// Imports `obj.__arrow_c_stream__()` (all its batches concatenated) or, without
// it, `obj.__arrow_c_array__()` of a struct array, as one record batch. A
// Python error raised by the export call is reported as an error status.
arrow::Result<std::shared_ptr<arrow::RecordBatch>> import_capsule_batch(nb::handle obj);

nb::tuple export_array_capsules(const std::shared_ptr<arrow::Array>& array, nb::handle requested_schema);

nb::capsule export_schema_capsule(const std::shared_ptr<arrow::DataType>& type);

// A stream capsule for `reader`.
nb::capsule export_stream_capsule(const std::shared_ptr<arrow::RecordBatchReader>& reader);

// The field a requested-schema capsule describes, imported without taking
// it over (the requester still owns and releases it); nullptr for None.
std::shared_ptr<arrow::Field> requested_field(nb::handle requested_schema);

}  // namespace velkar_py
