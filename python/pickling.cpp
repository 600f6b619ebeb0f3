#include "python/pickling.hpp"

#include <nanobind/ndarray.h>

#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/extension_type.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "columnar/serialize/serialize.hpp"
#include "core/text.hpp"
#include "python/buffer_import.hpp"
#include "python/errors.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

using velkar_arrow::ArrayPtr;
using velkar_arrow::BatchPtr;
using velkar_arrow::DataPtr;
using velkar_arrow::SchemaPtr;
using velkar_arrow::TypePtr;
using BufferPtr = std::shared_ptr<arrow::Buffer>;

// The layout of the pickled states; a stream of another layout is refused
// rather than misread.
constexpr int kFormat = 1;

constexpr const char* kReduceDoc =
    "__reduce_ex__($self, protocol)\n\n"
    "Pickles the object through its Arrow buffers, for every value type; with\n"
    "protocol 5 the buffers travel out of band without a copy. Unpickling\n"
    "validates what it reads, but pickle can run any code while loading: never\n"
    "unpickle data you do not trust.";
constexpr const char* kSetStateDoc =
    "__setstate__($self, state)\n\n"
    "Builds a new object from a pickled state, validating every Arrow array and\n"
    "the invariants the constructors check; pickle calls it on a fresh instance\n"
    "only. Never unpickle data you do not trust.";
constexpr const char* kCopyDoc = "The object itself: it is immutable.";

// ---- Taking apart ----

// A buffer as pickle carries it: with protocol 5 a PickleBuffer over the
// memory itself, which a buffer_callback receives without a copy (`owner`
// keeps the memory alive); before protocol 5, bytes.
nb::object buffer_state(std::span<const std::uint8_t> bytes, nb::handle owner, int protocol) {
  if (protocol < 5 || bytes.empty()) return nb::bytes(bytes.data(), bytes.size());
  std::size_t shape[1] = {bytes.size()};
  nb::object view = nb::ndarray<nb::memview, const std::uint8_t, nb::ndim<1>>(bytes.data(), 1, shape, owner).cast();
  PyObject* pickle_buffer = PyPickleBuffer_FromObject(view.ptr());
  if (!pickle_buffer) throw nb::python_error();
  return nb::steal(pickle_buffer);
}

template <class T>
nb::object integers_state(std::span<const T> values, nb::handle owner, int protocol) {
  return buffer_state(std::span(reinterpret_cast<const std::uint8_t*>(values.data()), values.size_bytes()), owner,
                      protocol);
}

nb::object buffer_state(const BufferPtr& buffer, int protocol) {
  if (!buffer) return nb::none();
  nb::object owner;
  if (protocol >= 5) {
    owner = nb::capsule(new BufferPtr(buffer), [](void* p) noexcept { delete static_cast<BufferPtr*>(p); });
  }
  return buffer_state(std::span<const std::uint8_t>(buffer->data(), static_cast<std::size_t>(buffer->size())), owner,
                      protocol);
}

// (length, null count, offset, buffers, children, dictionary), the parts of
// Arrow's array data; the type travels apart, in a schema.
nb::object data_state(const arrow::ArrayData& data, int protocol) {
  nb::list buffers, children;
  for (const auto& buffer : data.buffers) buffers.append(buffer_state(buffer, protocol));
  for (const auto& child : data.child_data) children.append(data_state(*child, protocol));
  nb::object dictionary = data.dictionary ? data_state(*data.dictionary, protocol) : nb::none();
  return nb::make_tuple(data.length, data.null_count.load(), data.offset, nb::tuple(buffers), nb::tuple(children),
                        dictionary);
}

nb::bytes schema_state(const arrow::Schema& schema) {
  const BufferPtr bytes = unwrap(velkar_arrow::schema_to_bytes(schema));
  return nb::bytes(bytes->data(), static_cast<std::size_t>(bytes->size()));
}

// (schema of one field of the type, data).
nb::tuple array_state(const ArrayPtr& array, int protocol) {
  return nb::make_tuple(schema_state(*velkar_arrow::type_schema(array->type())), data_state(*array->data(), protocol));
}

// (rows, one data state per column); the schema travels apart.
nb::tuple columns_state(const arrow::RecordBatch& batch, int protocol) {
  nb::list columns;
  for (const auto& column : batch.columns()) columns.append(data_state(*column->data(), protocol));
  return nb::make_tuple(batch.num_rows(), nb::tuple(columns));
}

ArrayPtr compacted(const ArrayPtr& array) {
  return unwrap(unlocked([&] { return velkar_arrow::compacted(array); }));
}

BatchPtr compacted(const BatchPtr& batch) {
  return unwrap(unlocked([&] { return velkar_arrow::compacted(batch); }));
}

// ---- Reading back ----

// Anything not of the shape pickling writes, as one error naming the class.
[[noreturn]] void malformed(const char* what, const char* detail) {
  PyErr_SetString(PyExc_ValueError, velkar::concat("invalid pickled ", what, ": ", detail).c_str());
  throw nb::python_error();
}

nb::tuple tuple_of(nb::handle obj, const char* what) {
  if (!PyTuple_Check(obj.ptr())) malformed(what, "a part is not a tuple");
  return nb::borrow<nb::tuple>(obj);
}

nb::tuple tuple_of(nb::handle obj, std::size_t size, const char* what) {
  nb::tuple items = tuple_of(obj, what);
  if (items.size() != size) malformed(what, "a part has the wrong number of items");
  return items;
}

std::int64_t integer_of(nb::handle obj, const char* what) {
  if (!PyLong_Check(obj.ptr())) malformed(what, "a size is not an integer");
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
  if (overflow != 0) malformed(what, "a size is out of range");
  return value;
}

// Whether anyone can write to the memory behind `obj`: the object itself,
// or what a memoryview or PickleBuffer exposes. pickle.loads hands an
// out-of-band buffer over as a read-only memoryview of the caller's object,
// which may be a bytearray the caller still writes to.
bool writable_behind(PyObject* obj) {
  for (int depth = 0; obj != nullptr && depth < 16; ++depth) {
    Py_buffer probe;
    if (PyObject_GetBuffer(obj, &probe, PyBUF_WRITABLE) == 0) {
      PyBuffer_Release(&probe);
      return true;
    }
    PyErr_Clear();
    if (PyMemoryView_Check(obj)) {
      obj = PyMemoryView_GET_BASE(obj);
    } else if (PyObject_TypeCheck(obj, &PyPickleBuffer_Type)) {
      const Py_buffer* view = PyPickleBuffer_GetBuffer(obj);
      if (view == nullptr) throw nb::python_error();
      obj = view->obj;
    } else {
      return false;
    }
  }
  return true;  // a chain this deep is not worth trusting
}

// Memory someone can still write to (a bytearray given to pickle.loads as an
// out-of-band buffer) is copied, so that nothing outside can change the
// loaded object; memory nobody can write (bytes) is borrowed.
BufferPtr buffer_of(nb::handle obj, const char* what) {
  if (!PyObject_CheckBuffer(obj.ptr())) malformed(what, "a buffer is not a bytes-like object");
  BufferPtr borrowed = borrow_buffer(obj);
  if (!writable_behind(obj.ptr())) return borrowed;
  auto copy = arrow::AllocateBuffer(borrowed->size());
  if (!copy.ok()) throw std::bad_alloc();
  if (borrowed->size() > 0) std::memcpy((*copy)->mutable_data(), borrowed->data(), borrowed->size());
  return std::shared_ptr<arrow::Buffer>(std::move(*copy));
}

// The state's items after checking the layout number.
nb::tuple state_of(nb::handle state, std::size_t size, const char* what) {
  nb::tuple items = tuple_of(state, what);
  if (items.size() == 0 || !PyLong_Check(items[0].ptr()) || integer_of(items[0], what) != kFormat) {
    malformed(what, "unknown layout (pickled by another velkar version?)");
  }
  if (items.size() != size) malformed(what, "a part has the wrong number of items");
  return items;
}

SchemaPtr schema_of(nb::handle obj, const char* what) {
  return unwrap(velkar_arrow::schema_from_bytes(buffer_of(obj, what)));
}

// Array data of `type` as written by data_state, not yet validated: the
// nesting follows the type, never the pickled data.
DataPtr data_of(const TypePtr& type, nb::handle state, const char* what) {
  nb::tuple node = tuple_of(state, 6, what);
  const std::int64_t length = integer_of(node[0], what);
  // The null count is read to check the layout but never trusted: the
  // array counts its nulls from its validity bitmap.
  integer_of(node[1], what);
  const std::int64_t offset = integer_of(node[2], what);
  std::vector<BufferPtr> buffers;
  for (nb::handle buffer : tuple_of(node[3], what)) {
    buffers.push_back(buffer.is_none() ? nullptr : buffer_of(buffer, what));
  }
  const TypePtr& layout =
      type->id() == arrow::Type::EXTENSION ? static_cast<const arrow::ExtensionType&>(*type).storage_type() : type;
  nb::tuple children = tuple_of(node[4], static_cast<std::size_t>(layout->num_fields()), what);
  std::vector<DataPtr> child_data;
  for (int i = 0; i < layout->num_fields(); ++i)
    child_data.push_back(data_of(layout->field(i)->type(), children[i], what));
  auto data =
      arrow::ArrayData::Make(type, length, std::move(buffers), std::move(child_data), arrow::kUnknownNullCount, offset);
  const bool is_dictionary = layout->id() == arrow::Type::DICTIONARY;
  if (is_dictionary == node[5].is_none()) malformed(what, "a dictionary is missing or unexpected");
  if (is_dictionary) {
    data->dictionary = data_of(static_cast<const arrow::DictionaryType&>(*layout).value_type(), node[5], what);
  }
  return data;
}

DataPtr array_data_of(nb::handle state, const char* what) {
  nb::tuple parts = tuple_of(state, 2, what);
  const SchemaPtr schema = schema_of(parts[0], what);
  if (schema->num_fields() != 1) malformed(what, "a value type is not one schema field");
  return data_of(schema->field(0)->type(), parts[1], what);
}

struct ColumnsData {
  std::int64_t rows;
  std::vector<DataPtr> columns;
};

ColumnsData columns_data_of(const arrow::Schema& schema, nb::handle state, const char* what) {
  nb::tuple parts = tuple_of(state, 2, what);
  nb::tuple columns = tuple_of(parts[1], static_cast<std::size_t>(schema.num_fields()), what);
  ColumnsData out{integer_of(parts[0], what), {}};
  for (int i = 0; i < schema.num_fields(); ++i)
    out.columns.push_back(data_of(schema.field(i)->type(), columns[i], what));
  return out;
}

// ---- The four classes ----

// Rle: (format, run ends, values).
nb::tuple rle_state(const PyRle& self, nb::handle owner, int protocol) {
  return nb::make_tuple(kFormat, integers_state(self.rle.ends(), owner, protocol),
                        array_state(compacted(self.rle.values()), protocol));
}

PyRle rle_from_state(nb::handle state) {
  constexpr const char* what = "Rle";
  nb::tuple parts = state_of(state, 3, what);
  const BufferPtr ends = buffer_of(parts[1], what);
  DataPtr values = array_data_of(parts[2], what);
  return PyRle{unwrap(unlocked([&] { return velkar_arrow::checked_rle(*ends, std::move(values)); }))};
}

// RleBatch: (format, key schema, key columns, run offsets, run ends, values).
nb::tuple batch_state(const PyRleBatch& self, nb::handle owner, int protocol) {
  const auto& batch = self.batch;
  const BatchPtr keys = compacted(batch.keys());
  return nb::make_tuple(kFormat, schema_state(*keys->schema()), columns_state(*keys, protocol),
                        integers_state(batch.offsets(), owner, protocol), integers_state(batch.ends(), owner, protocol),
                        array_state(compacted(batch.values()), protocol));
}

PyRleBatch batch_from_state(nb::handle state) {
  constexpr const char* what = "RleBatch";
  nb::tuple parts = state_of(state, 6, what);
  SchemaPtr key_schema = schema_of(parts[1], what);
  ColumnsData keys = columns_data_of(*key_schema, parts[2], what);
  const BufferPtr offsets = buffer_of(parts[3], what);
  const BufferPtr ends = buffer_of(parts[4], what);
  DataPtr values = array_data_of(parts[5], what);
  return PyRleBatch{unwrap(unlocked([&]() -> velkar_arrow::Result<velkar_arrow::ArrowRleBatch> {
    VKA_TRY(auto key_batch, velkar_arrow::checked_record_batch(std::move(key_schema), keys.rows, keys.columns));
    return velkar_arrow::checked_batch(std::move(key_batch), *offsets, *ends, std::move(values));
  }))};
}

// Array: (format, array).
nb::tuple array_object_state(const PyArray& self, nb::handle, int protocol) {
  return nb::make_tuple(kFormat, array_state(compacted(self.array), protocol));
}

PyArray array_object_from_state(nb::handle state) {
  constexpr const char* what = "Array";
  nb::tuple parts = state_of(state, 2, what);
  DataPtr data = array_data_of(parts[1], what);
  return PyArray{unwrap(unlocked([&] { return velkar_arrow::checked_array(std::move(data)); }))};
}

// Table: (format, schema, one columns state per record batch).
nb::tuple table_state(const PyTable& self, nb::handle, int protocol) {
  nb::list batches;
  for (const auto& batch : self.batches) batches.append(columns_state(*compacted(batch), protocol));
  return nb::make_tuple(kFormat, schema_state(*self.schema), nb::tuple(batches));
}

PyTable table_from_state(nb::handle state) {
  constexpr const char* what = "Table";
  nb::tuple parts = state_of(state, 3, what);
  SchemaPtr schema = schema_of(parts[1], what);
  std::vector<ColumnsData> pieces;
  for (nb::handle batch : tuple_of(parts[2], what)) pieces.push_back(columns_data_of(*schema, batch, what));
  auto batches = unwrap(unlocked([&]() -> velkar_arrow::Result<std::vector<BatchPtr>> {
    std::vector<BatchPtr> out;
    for (const auto& piece : pieces) {
      VKA_TRY(auto batch, velkar_arrow::checked_record_batch(schema, piece.rows, piece.columns));
      out.push_back(std::move(batch));
    }
    return out;
  }));
  return PyTable{std::move(schema), std::move(batches)};
}

// copyreg.__newobj__(cls) makes the fresh instance __setstate__ then builds;
// pickle writes it as the NEWOBJ opcode from protocol 2 on.
nb::object new_object() { return nb::module_::import_("copyreg").attr("__newobj__"); }

template <class T, class State, class FromState>
void bind_pickling(nb::class_<T>& cls, State state, FromState from_state) {
  cls.def(
         "__reduce_ex__",
         [state](const T& self, int protocol) {
           nb::object me = nb::find(self);
           return nb::make_tuple(new_object(), nb::make_tuple(me.type()), state(self, me, protocol));
         },
         "protocol"_a, kReduceDoc)
      .def(
          "__setstate__", [from_state](T* self, nb::handle state) { new (self) T(from_state(state)); }, "state"_a,
          kSetStateDoc)
      .def(
          "__copy__", [](const T& self) { return nb::find(self); }, kCopyDoc)
      .def("__deepcopy__", [](const T& self, nb::handle) { return nb::find(self); }, "memo"_a, kCopyDoc);
}

}  // namespace

void bind_rle_pickling(RleClass& cls) { bind_pickling(cls, rle_state, rle_from_state); }
void bind_batch_pickling(BatchClass& cls) { bind_pickling(cls, batch_state, batch_from_state); }
void bind_array_pickling(nb::class_<PyArray>& cls) { bind_pickling(cls, array_object_state, array_object_from_state); }
void bind_table_pickling(nb::class_<PyTable>& cls) { bind_pickling(cls, table_state, table_from_state); }

}  // namespace velkar_py
