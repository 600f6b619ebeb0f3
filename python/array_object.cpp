/*
 * Turns Arrow arrays into numpy arrays and Python lists, wraps arrays and index vectors as the
 * Python Array class, and binds that class. numpy_of picks one of four results: a view over the
 * Arrow buffer kept alive by a capsule, an owned float64 copy with NaN for nulls, an owned byte
 * copy viewed as bool, or an object array of Python values. It reports through zero_copy whether
 * the first was taken. __array__ and to_numpy both go through it, and __array__ checks numpy's
 * copy argument against that flag.
 */
#include "python/array_object.hpp"

#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <arrow/buffer.h>
#include <arrow/compute/cast.h>
#include <arrow/type.h>

#include <limits>

#include "columnar/types/number_types.hpp"
#include "columnar/types/type_name.hpp"
#include "columnar/values/buffers.hpp"
#include "python/capsule.hpp"
#include "python/errors.hpp"
#include "python/format.hpp"
#include "python/pickling.hpp"
#include "python/scalar.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;

// A numpy view of the values buffer; the capsule keeps the Arrow array alive.
template <class T>
nb::object numpy_view(const ArrayPtr& array) {
  const auto& data = *array->data();
  // Buffer 1 is the values buffer, and GetValues applies the array's offset, so a sliced array is
  // viewed from its own first element.
  const T* values = data.GetValues<T>(1);
  // The capsule holds a heap copy of the shared_ptr and deletes it when numpy frees the view, so
  // the Arrow buffers outlive every view of them.
  nb::capsule owner(new ArrayPtr(array), [](void* p) noexcept { delete static_cast<ArrayPtr*>(p); });
  std::size_t shape[1] = {static_cast<std::size_t>(array->length())};
  // The element type is const, so numpy gets a read-only view that cannot write into the Arrow
  // buffer.
  return nb::ndarray<nb::numpy, const T, nb::ndim<1>>(values, 1, shape, owner).cast();
}

nb::object numpy_module() { return nb::module_::import_("numpy"); }

nb::object to_pylist(const ArrayPtr& array) {
  nb::list out;
  for (std::int64_t i = 0; i < array->length(); ++i) out.append(value_to_py(array, i));
  return out;
}

template <class T>
nb::object numpy_owning(std::vector<T> values) {
  // The vector moves to the heap so its data pointer stays valid as long as the numpy array lives;
  // the capsule deletes it with the array.
  auto* owned = new std::vector<T>(std::move(values));
  nb::capsule owner(owned, [](void* p) noexcept { delete static_cast<std::vector<T>*>(p); });
  std::size_t shape[1] = {owned->size()};
  return nb::ndarray<nb::numpy, T, nb::ndim<1>>(owned->data(), 1, shape, owner).cast();
}

// Numbers with nulls become float64 with NaN in the null slots.
nb::object numpy_with_nan(const ArrayPtr& array) {
  // The cast keeps nulls as nulls, and only the value slots are read below. Integers past 2^53
  // round to the nearest double.
  ArrayPtr doubles = unwrap(arrow::compute::Cast(*array, arrow::float64()));
  const auto& d = static_cast<const arrow::DoubleArray&>(*doubles);
  std::vector<double> out(static_cast<std::size_t>(d.length()));
  for (std::int64_t i = 0; i < d.length(); ++i) {
    out[static_cast<std::size_t>(i)] = d.IsNull(i) ? std::numeric_limits<double>::quiet_NaN() : d.Value(i);
  }
  return numpy_owning(std::move(out));
}

// numpy's view of an array: zero-copy for numbers without nulls (`zero_copy`
// tells); numbers with nulls become float64 with NaN; booleans without nulls
// become numpy bools; everything else an object array of Python values.
nb::object numpy_of(const ArrayPtr& array, bool& zero_copy) {
  using arrow::Type;
  // Cleared first so that every path except the direct view reports a copy.
  zero_copy = false;
  const bool has_nulls = array->null_count() > 0;
  const auto id = array->type_id();
  if (arrow::is_integer(id) || arrow::is_floating(id)) {
    if (has_nulls) return numpy_with_nan(array);
    zero_copy = true;
    // Half floats have no C++ type here, so their 16-bit storage is viewed as uint16 and
    // reinterpreted by numpy as float16, still without a copy.
    if (id == Type::HALF_FLOAT) return numpy_view<std::uint16_t>(array).attr("view")("float16");
    // Number ids the visitor does not handle give an invalid object, and these fall through to the
    // object-array path.
    nb::object view = velkar_arrow::visit_number_type(
        id, [&]<class T>(T*) { return numpy_view<T>(array); }, [] { return nb::object(); });
    if (view.is_valid()) return view;
    // Reset because the direct view was not possible after all.
    zero_copy = false;
  }
  if (id == Type::BOOL && !has_nulls) {
    const auto& b = static_cast<const arrow::BooleanArray&>(*array);
    // Arrow packs booleans as bits, so each is unpacked into one byte and the bytes are then
    // viewed as numpy bool.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(b.length()));
    for (std::int64_t i = 0; i < b.length(); ++i) bytes[static_cast<std::size_t>(i)] = b.Value(i);
    return numpy_owning(std::move(bytes)).attr("view")("bool");
  }
  // Everything else becomes a numpy object array, filled with one Python value per slot.
  nb::object out = numpy_module().attr("empty")(array->length(), "dtype"_a = "object");
  for (std::int64_t i = 0; i < array->length(); ++i) out[nb::int_(i)] = value_to_py(array, i);
  return out;
}

}  // namespace

nb::object wrap_array(ArrayPtr array) { return nb::cast(PyArray{std::move(array)}); }

nb::object int64_array(velkar::Vector<std::int64_t> values) {
  return wrap_array(velkar_arrow::int64_array_of(std::move(values)));
}

nb::object indices_to_py(velkar::Vector<std::uint64_t>&& indices) {
  const auto n = static_cast<std::int64_t>(indices.size());
  // The vector's memory becomes the Int64 values buffer and no validity buffer is given, so the
  // array has no nulls.
  return wrap_array(std::make_shared<arrow::Int64Array>(n, velkar_arrow::vector_buffer(std::move(indices))));
}

nb::object indices_to_py(const velkar::Vector<std::uint64_t>& indices) {
  // A const vector cannot be taken over, so its elements are copied into a signed vector first.
  return int64_array(velkar::Vector<std::int64_t>(indices.begin(), indices.end()));
}

void bind_array(nb::module_& m) {
  nb::class_<PyArray> cls(m, "Array", nb::is_final(),
                          "An Arrow array handed out by velkar.\n\n"
                          "Readable without a copy by any consumer of the Arrow PyCapsule interface\n"
                          "(pyarrow.array, polars.Series, ...) and by numpy.\n\n"
                          "Pickles through its Arrow buffers (out of band with protocol 5); never\n"
                          "unpickle data you do not trust.\n\n"
                          "Examples\n"
                          "--------\n"
                          ">>> values = velkar.Rle([2, 3], [1, 5]).values\n"
                          ">>> values.type, len(values), values.to_pylist()\n"
                          "('Int64', 2, [1, 5])");
  cls.def(
         "__arrow_c_array__",
         [](const PyArray& self, nb::handle requested_schema) {
           // The requested schema is passed on unchanged; any negotiation with it happens in
           // export_array_capsules.
           return export_array_capsules(self.array, requested_schema);
         },
         "requested_schema"_a.none() = nb::none(), "Exports the array through the Arrow C data interface.")
      .def(
          "__arrow_c_schema__", [](const PyArray& self) { return export_schema_capsule(self.array->type()); },
          "Exports the array's type through the Arrow C data interface.")
      .def(
          "__array__",
          [](const PyArray& self, nb::handle dtype, nb::handle copy) {
            bool zero_copy = false;
            nb::object out = numpy_of(self.array, zero_copy);
            // numpy passes True, False or None; anything else counts by its truth.
            const bool copy_given = !copy.is_none();
            const int wants_copy = copy_given ? PyObject_IsTrue(copy.ptr()) : 0;
            if (wants_copy < 0) throw nb::python_error();
            // copy=False means no copy may be made, which is impossible once numpy_of has had to
            // build a new array.
            if (copy_given && !wants_copy && !zero_copy) {
              throw nb::value_error("this array cannot be viewed by numpy without a copy");
            }
            // With copy=False, astype returns the same array when the dtype already matches.
            if (!dtype.is_none()) out = out.attr("astype")(dtype, "copy"_a = false);
            // Only the zero-copy view needs an explicit copy; the other paths have already
            // produced fresh arrays that share nothing with Arrow.
            if (wants_copy && zero_copy) out = out.attr("copy")();
            return out;
          },
          "dtype"_a.none() = nb::none(), "copy"_a.none() = nb::none(), "The values as a numpy array.")
      .def("__len__", [](const PyArray& self) { return self.array->length(); })
      .def("__repr__",
           [](const PyArray& self) {
             return "Array(" + velkar_arrow::type_name(*self.array->type()) + ", " + format_values(*self.array) + ")";
           })
      .def(
          "to_numpy",
          [](const PyArray& self) {
            bool zero_copy = false;
            // Takes the same path as __array__ with no arguments, so its result is a view whenever
            // one is possible.
            return numpy_of(self.array, zero_copy);
          },
          "to_numpy($self)\n\n"
          "The values as a numpy array, as ``numpy.asarray`` gives them: a read-only view\n"
          "without a copy for numbers without nulls; Float64 with NaN for numbers with nulls;\n"
          "numpy Booleans for Booleans without nulls; Python objects otherwise.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 3], [1, None]).values.to_numpy()\n"
          "array([ 1., nan])")
      .def(
          "to_pylist", [](const PyArray& self) { return to_pylist(self.array); },
          "to_pylist($self)\n\nThe values as a list of Python objects.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 3], [1.5, None]).values.to_pylist()\n"
          "[1.5, None]")
      .def_prop_ro(
          "type", [](const PyArray& self) { return velkar_arrow::type_name(*self.array->type()); },
          "The Arrow type of the values.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 3], [1.5, 2.5]).values.type\n"
          "'Float64'");
  bind_array_pickling(cls);
  cls.attr("__module__") = "velkar";
  // Setting __hash__ to None makes instances unhashable.
  cls.attr("__hash__") = nb::none();
}

}  // namespace velkar_py
