/*
 * Moves Arrow data across the Arrow PyCapsule interface in both directions. Imports call the
 * object's __arrow_c_array__ or __arrow_c_stream__ and read the C structures out of the returned
 * capsules while a Python reference keeps those capsules alive. They hand the structures to
 * Arrow's C bridge, collapse a stream into one array or batch, and finally copy any misaligned
 * buffer. Exports allocate a C structure, fill it through the bridge and give it to a capsule
 * whose destructor releases whatever no consumer moved out. A requested schema only selects a cast
 * target; when it cannot be imported or the cast fails, the array is exported with its own type.
 */
#include "python/capsule.hpp"

#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <arrow/c/abi.h>
#include <arrow/c/bridge.h>
#include <arrow/chunked_array.h>
#include <arrow/compute/cast.h>
#include <arrow/memory_pool.h>
#include <arrow/record_batch.h>
#include <arrow/util/align_util.h>

#include "python/errors.hpp"

namespace velkar_py {

namespace {

template <class T>
T* capsule_pointer(nb::handle capsule, const char* name) {
  // PyCapsule_GetPointer returns null with a Python error set when the object is not a capsule or
  // its name differs, so the thrown python_error carries that error.
  void* pointer = PyCapsule_GetPointer(capsule.ptr(), name);
  if (!pointer) throw nb::python_error();
  return static_cast<T*>(pointer);
}

// The capsule destructor releases a structure that no consumer moved out.
template <class CStruct>
void release_capsule(PyObject* capsule) {
  // Looks the pointer up by the capsule's own name, so one destructor serves every name. A
  // consumer that moved the contents out has set release to null, and then only the heap structure
  // is freed.
  auto* c_struct = static_cast<CStruct*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
  if (c_struct && c_struct->release) c_struct->release(c_struct);
  delete c_struct;
}

// Hands an exported C structure to a new capsule named `name`.
template <class CStruct>
nb::capsule owning_capsule(std::unique_ptr<CStruct> c_struct, const char* name) {
  PyObject* capsule = PyCapsule_New(c_struct.get(), name, release_capsule<CStruct>);
  // On failure the structure's contents are released here, and the unique_ptr still frees the
  // structure itself.
  if (!capsule) {
    c_struct->release(c_struct.get());
    throw nb::python_error();
  }
  // From here on the capsule destructor owns the structure.
  c_struct.release();
  return nb::steal<nb::capsule>(capsule);
}

// Used after a failed method call or pointer lookup: a pending Python error becomes the status,
// and with none a generic Invalid status is returned.
arrow::Status python_status() {
  if (PyErr_Occurred()) return status_from_python_error();
  return arrow::Status::Invalid("the object did not export Arrow data");
}

// The structures `obj.__arrow_c_array__()` exports; `owner` keeps their
// capsules alive until they are imported.
struct ExportedArray {
  nb::object owner;
  ArrowSchema* schema;
  ArrowArray* array;
};

arrow::Result<ExportedArray> call_array_export(nb::handle obj) {
  // A null format calls the method with no arguments.
  PyObject* pair = PyObject_CallMethod(obj.ptr(), "__arrow_c_array__", nullptr);
  if (!pair) return python_status();
  // The tuple owns both capsules, so holding it keeps the schema and array pointers valid until
  // `owned` is dropped.
  nb::object owned = nb::steal(pair);
  if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
    return arrow::Status::TypeError("__arrow_c_array__ must return a (schema, array) tuple");
  }
  auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(pair, 0), "arrow_schema"));
  if (!schema) return python_status();
  auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(PyTuple_GET_ITEM(pair, 1), "arrow_array"));
  if (!array) return python_status();
  return ExportedArray{std::move(owned), schema, array};
}

// The stream `obj.__arrow_c_stream__()` exports, kept alive by `owner`.
struct ExportedStream {
  nb::object owner;
  ArrowArrayStream* stream;
};

arrow::Result<ExportedStream> call_stream_export(nb::handle obj) {
  PyObject* capsule = PyObject_CallMethod(obj.ptr(), "__arrow_c_stream__", nullptr);
  if (!capsule) return python_status();
  nb::object owned = nb::steal(capsule);
  auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  if (!stream) return python_status();
  return ExportedStream{std::move(owned), stream};
}

// Imported data with each buffer aligned for its values. Buffers another
// process sent (a pickle read out of band, a Dask or IPC frame) may start at
// any byte, and the engine reads values through typed pointers; the rare
// misaligned buffer is copied, the others are kept as they are.
template <class T>
arrow::Result<std::shared_ptr<T>> aligned(arrow::Result<std::shared_ptr<T>> imported) {
  // An import error is passed through unchanged; only a successful result is checked for
  // alignment.
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<T> data, std::move(imported));
  return arrow::util::EnsureAlignment(std::move(data), arrow::util::kValueAlignment, arrow::default_memory_pool());
}

arrow::Result<std::shared_ptr<arrow::Array>> import_array(nb::handle obj, bool has_array, bool has_stream) {
  if (has_array) {
    ARROW_ASSIGN_OR_RAISE(ExportedArray exported, call_array_export(obj));
    // ImportArray moves the structures' contents out while `exported` still holds the capsules;
    // they are dropped only after the call, when `exported` leaves scope.
    return arrow::ImportArray(exported.array, exported.schema);
  }
  if (!has_stream) return arrow::Status::TypeError("no Arrow export");
  ARROW_ASSIGN_OR_RAISE(ExportedStream exported, call_stream_export(obj));
  ARROW_ASSIGN_OR_RAISE(auto chunked, arrow::ImportChunkedArray(exported.stream));
  // A stream with no batches still carries a type, so the empty array keeps it; several chunks are
  // copied into one new array by Concatenate.
  if (chunked->num_chunks() == 0) return arrow::MakeEmptyArray(chunked->type());
  if (chunked->num_chunks() == 1) return chunked->chunk(0);
  return arrow::Concatenate(chunked->chunks());
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> import_batch(nb::handle obj) {
  // Unlike import_array, this prefers the stream when an object offers both exports.
  if (PyObject_HasAttrString(obj.ptr(), "__arrow_c_stream__")) {
    ARROW_ASSIGN_OR_RAISE(ExportedStream exported, call_stream_export(obj));
    ARROW_ASSIGN_OR_RAISE(auto reader, arrow::ImportRecordBatchReader(exported.stream));
    // The whole stream is read into memory before the batches are joined.
    ARROW_ASSIGN_OR_RAISE(auto batches, reader->ToRecordBatches());
    if (batches.empty()) return arrow::RecordBatch::MakeEmpty(reader->schema());
    if (batches.size() == 1) return batches.front();
    return arrow::ConcatenateRecordBatches(batches);
  }
  if (!PyObject_HasAttrString(obj.ptr(), "__arrow_c_array__")) {
    return arrow::Status::TypeError("the object exports no Arrow table");
  }
  ARROW_ASSIGN_OR_RAISE(ExportedArray exported, call_array_export(obj));
  // ImportRecordBatch needs a struct array and returns an error status for any other type.
  return arrow::ImportRecordBatch(exported.array, exported.schema);
}

}  // namespace

arrow::Result<std::shared_ptr<arrow::Array>> import_capsule_array(nb::handle obj, bool has_array, bool has_stream) {
  return aligned(import_array(obj, has_array, has_stream));
}

arrow::Result<std::shared_ptr<arrow::RecordBatch>> import_capsule_batch(nb::handle obj) {
  return aligned(import_batch(obj));
}

nb::capsule export_schema_capsule(const std::shared_ptr<arrow::DataType>& type) {
  auto schema = std::make_unique<ArrowSchema>();
  // Exported as a nullable field with an empty name, as the array's field.
  check(arrow::ExportField(arrow::Field("", type, true), schema.get()));
  return owning_capsule(std::move(schema), "arrow_schema");
}

nb::capsule export_stream_capsule(const std::shared_ptr<arrow::RecordBatchReader>& reader) {
  auto stream = std::make_unique<ArrowArrayStream>();
  check(arrow::ExportRecordBatchReader(reader, stream.get()));
  return owning_capsule(std::move(stream), "arrow_array_stream");
}

std::shared_ptr<arrow::Field> requested_field(nb::handle requested_schema) {
  if (!requested_schema.is_valid() || requested_schema.is_none()) return nullptr;
  // Throws with the capsule error set when the handle is not an "arrow_schema" capsule.
  const auto* requested = capsule_pointer<ArrowSchema>(requested_schema, "arrow_schema");
  // The import consumes the structure it is given: give it a shallow copy
  // whose release does nothing.
  ArrowSchema copy = *requested;
  // The copy shares the requester's children and strings; this release only marks the copy
  // released, so nothing the requester owns is freed and its own release still frees everything
  // exactly once.
  copy.release = [](ArrowSchema* s) { s->release = nullptr; };
  auto field = arrow::ImportField(&copy);
  // An unreadable requested schema is ignored rather than reported.
  return field.ok() ? *field : nullptr;
}

nb::tuple export_array_capsules(const std::shared_ptr<arrow::Array>& array, nb::handle requested_schema) {
  std::shared_ptr<arrow::Array> out = array;
  // The cast runs only when the types differ; a failed cast leaves `out` as the input, so the
  // consumer receives the original type.
  if (auto field = requested_field(requested_schema); field && !field->type()->Equals(*array->type())) {
    auto cast = arrow::compute::Cast(*array, field->type());
    if (cast.ok()) out = *cast;
  }
  // The schema is taken from `out`, so it describes the array actually exported, whether cast or
  // not.
  nb::capsule schema = export_schema_capsule(out->type());
  auto c_array = std::make_unique<ArrowArray>();
  check(arrow::ExportArray(*out, c_array.get()));
  return nb::make_tuple(schema, owning_capsule(std::move(c_array), "arrow_array"));
}

}  // namespace velkar_py
