// Rle: indexing and slicing, dense expansion and encoding, casting, and the
// run table through the Arrow C stream interface.
#include <nanobind/stl/string.h>

#include "columnar/rle/dense.hpp"
#include "columnar/rle/run_table.hpp"
#include "columnar/slices/getitems.hpp"
#include "columnar/types/cast.hpp"
#include "columnar/types/type_name.hpp"
#include "core/text.hpp"
#include "python/array_object.hpp"
#include "python/batch.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/rle.hpp"
#include "python/scalar.hpp"
#include "python/table_object.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;
using velkar_arrow::ArrowRle;

namespace {

// Two kinds of key: a slice gives a new Rle over the clamped range, and anything else must convert
// to an integer and gives the Python value at that position. On Rle([2, 3], [1, 5]) of length 5,
// key -2 becomes 3, which lies in run 1, so the result is 5.
nb::object get_item(const PyRle& self, nb::handle key) {
  const std::int64_t length = self.rle.length();
  if (PySlice_Check(key.ptr())) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    // Unpack turns None bounds into defaults and reads the others through __index__. On failure
    // the Python error is already set, for example for a zero step, so step 0 never reaches the
    // step check below.
    if (PySlice_Unpack(key.ptr(), &start, &stop, &step) < 0) throw nb::python_error();
    // Clamps the bounds against the length as list slicing does: [-2:] on length 5 gives start 3
    // and stop 5.
    PySlice_AdjustIndices(static_cast<Py_ssize_t>(length), &start, &stop, step);
    if (step != 1) throw nb::value_error("slices with a step are not supported");
    return wrap_rle(self.rle.slice(start, stop));
  }
  // PyNumber_Index accepts ints and any object with __index__, and refuses floats with a
  // TypeError; steal takes ownership of the new reference so it is released on every path.
  nb::object index_object = nb::steal(PyNumber_Index(key.ptr()));
  if (!index_object.is_valid()) throw nb::python_error();
  long long index = PyLong_AsLongLong(index_object.ptr());
  // -1 is a valid result, so only a pending error marks a value too large for long long.
  if (index == -1 && PyErr_Occurred()) throw nb::python_error();
  // A negative index counts back from the end only once. An index still outside [0, length) is
  // left to run_index, whose empty result becomes the IndexError below.
  if (index < 0) index += length;
  const auto run = self.rle.run_index(index);
  if (!run) {
    PyErr_SetString(PyExc_IndexError, velkar::concat("position out of range for length ", length).c_str());
    throw nb::python_error();
  }
  // The run number, not the position, indexes the values array, because each run stores its value
  // once.
  return value_to_py(self.rle.values(), static_cast<std::int64_t>(*run));
}

// An unknown type name becomes a ValueError carrying the parser's message before any conversion
// starts; the conversion inside unlocked reads only the C++ sequence and the parsed type.
nb::object cast(const PyRle& self, const std::string& dtype) {
  auto type = velkar_arrow::parse_type(dtype);
  if (!type.ok()) throw nb::value_error(type.status().message().c_str());
  return rle_or_raise(unlocked([&] { return velkar_arrow::cast(self.rle, *type); }));
}

// Checks requested_schema before building anything, then exposes the run table as a stream of a
// single table described by that table's own schema.
nb::capsule stream(const PyRle& self, nb::handle requested_schema) {
  if (!requested_schema.is_none() && !PyCapsule_CheckExact(requested_schema.ptr())) {
    throw nb::type_error("__arrow_c_stream__(): requested_schema must be None or a PyCapsule");
  }
  auto table = unwrap(unlocked([&] { return velkar_arrow::run_table(self.rle); }));
  return table_capsule(table->schema(), {table}, requested_schema);
}

// Both lists become C++ integer vectors before the engine call, so the lambda inside unlocked
// touches no Python object.
nb::object getitems(const PyRle& self, nb::handle starts, nb::handle ends) {
  const auto slice_starts = ints_from_py(starts, "starts");
  const auto slice_ends = ints_from_py(ends, "ends");
  return batch_or_raise(unlocked([&] { return velkar_arrow::getitems(self.rle, slice_starts, slice_ends); }));
}

}  // namespace

void bind_rle_access(RleClass& cls) {
  // from_dense is static and builds a new Rle from a dense array; None is not refused by nanobind
  // but passed on to array_from_py.
  cls.def_static(
         "from_dense", [](nb::handle values) { return rle_or_raise(ArrowRle::from_dense(array_from_py(values))); },
         "values"_a.none(),
         "from_dense(values)\n\n"
         "Encodes one value per position as runs of identical neighbouring values.\n\n"
         "Examples\n"
         "--------\n"
         ">>> velkar.Rle.from_dense([1, 1, 5, 5, 5]).runs.to_pylist()\n"
         "[2, 3]")
      .def("__getitem__", &get_item, "key"_a.none())
      .def(
          "to_dense",
          [](const PyRle& self) {
            return wrap_array(unwrap(unlocked([&] { return velkar_arrow::to_dense(self.rle); })));
          },
          "to_dense($self)\n\nEvery position's value, as an Arrow array.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 3], [1, 5]).to_dense().to_pylist()\n"
          "[1, 1, 5, 5, 5]")
      .def("cast", &cast, "dtype"_a,
           "cast($self, dtype)\n\n"
           "The values converted to the Arrow type named `dtype` (as `dtype` shows it,\n"
           "e.g. \"Float64\"). Integers become floats rounded to the nearest value; other\n"
           "values the type cannot hold become null; runs that become identical merge.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.Rle([2, 3], [1, 5]).cast(\"Float64\").values.to_pylist()\n"
           "[1.0, 5.0]")
      .def("getitems", &getitems, "starts"_a.none(), "ends"_a.none(),
           nb::sig("def getitems(self, starts: object, ends: object) -> RleBatch"),
           "getitems($self, starts, ends)\n\n"
           "Many slices at once, as an RleBatch keyed by slice number. Ends past the\n"
           "sequence are clamped.\n\n"
           "Examples\n"
           "--------\n"
           ">>> slices = velkar.Rle([2, 3], [1, 5]).getitems([0, 1], [2, 4])\n"
           ">>> [rle.to_dense().to_pylist() for _, rle in slices.items()]\n"
           "[[1, 1], [1, 5, 5]]")
      .def("__arrow_c_stream__", &stream, "requested_schema"_a.none() = nb::none(),
           "__arrow_c_stream__($self, requested_schema=None)\n\n"
           "The runs as an Arrow C stream of one table with columns start, end and value.");
}

}  // namespace velkar_py
