/*
 * Turns an arbitrary Python object into an Arrow array, then into the integer or boolean values
 * callers need. array_from_py tries the Arrow capsule exports first, then the buffer protocol,
 * then a to_numpy() or tolist() hand-off that restarts the search on the result. Last comes a
 * generic sequence, whose element type is guessed by trying bool, int64, double and string
 * builders in turn. Attribute names are interned once in a function-local static and probed so
 * that only a missing attribute counts as absent. ints_from_py and bools_from_py sit on top,
 * refusing nulls and casting to int64 or boolean.
 */
#include "python/convert.hpp"

#include <nanobind/stl/string.h>

#include <arrow/builder.h>
#include <arrow/compute/cast.h>
#include <arrow/type.h>

#include <limits>
#include <optional>

#include "columnar/types/type_name.hpp"
#include "core/text.hpp"
#include "python/buffer_import.hpp"
#include "python/capsule.hpp"
#include "python/errors.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

using ArrayPtr = std::shared_ptr<arrow::Array>;

// Attribute probes propagate errors raised by the attribute itself (a
// property that raises) but treat a missing attribute as absent.
bool probe(nb::handle obj, nb::handle name) {
  PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
  if (value) {
    Py_DECREF(value);
    return true;
  }
  if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    return false;
  }
  // Any other exception, such as one raised by a property getter, stays set and is thrown as
  // python_error.
  throw nb::python_error();
}

nb::handle interned(const char* text) {
  // Interned once and kept for the life of the interpreter.
  return nb::handle(PyUnicode_InternFromString(text));
}

struct Names {
  nb::handle to_numpy = interned("to_numpy");
  nb::handle arrow_c_array = interned("__arrow_c_array__");
  nb::handle arrow_c_stream = interned("__arrow_c_stream__");
  nb::handle dtype = interned("dtype");
  nb::handle tolist = interned("tolist");
};

const Names& names() {
  // Built on the first call; C++ initialises a function-local static once, even under concurrent
  // calls.
  static const Names instance;
  return instance;
}

ArrayPtr finish(arrow::ArrayBuilder& builder) { return unwrap(builder.Finish()); }

// Each extraction below accepts the whole sequence or gives up (leaving no
// Python error set), so the next element type can be tried.
std::optional<ArrayPtr> extract_bools(const std::vector<PyObject*>& items) {
  arrow::BooleanBuilder builder;
  // Reserving exactly one slot per item keeps the unchecked appends below in bounds.
  check(builder.Reserve(static_cast<std::int64_t>(items.size())));
  for (PyObject* item : items) {
    if (item == Py_None) {
      builder.UnsafeAppendNull();
    } else if (PyBool_Check(item)) {
      builder.UnsafeAppend(item == Py_True);
    } else {
      return std::nullopt;
    }
  }
  return finish(builder);
}

std::optional<ArrayPtr> extract_ints(const std::vector<PyObject*>& items) {
  arrow::Int64Builder builder;
  check(builder.Reserve(static_cast<std::int64_t>(items.size())));
  for (PyObject* item : items) {
    if (item == Py_None) {
      builder.UnsafeAppendNull();
      continue;
    }
    // PyIndex_Check also admits objects with __index__, and PyLong_AsLongLong converts through it.
    if (!PyLong_Check(item) && !PyIndex_Check(item)) return std::nullopt;
    const long long value = PyLong_AsLongLong(item);
    // A value outside the signed 64-bit range raises OverflowError; clearing it gives up, so
    // floats are tried next and, for example, [1, 2**70] becomes a double array.
    if (value == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    builder.UnsafeAppend(value);
  }
  return finish(builder);
}

std::optional<ArrayPtr> extract_floats(const std::vector<PyObject*>& items) {
  arrow::DoubleBuilder builder;
  check(builder.Reserve(static_cast<std::int64_t>(items.size())));
  for (PyObject* item : items) {
    if (item == Py_None) {
      builder.UnsafeAppendNull();
      continue;
    }
    // PyFloat_AsDouble accepts ints and objects with __float__, so [1, 2.5] fails as ints at 2.5
    // and comes out here as [1.0, 2.5].
    const double value = PyFloat_AsDouble(item);
    // -1.0 is also a valid value, so only a pending error marks a failure.
    if (value == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    builder.UnsafeAppend(value);
  }
  return finish(builder);
}

std::optional<ArrayPtr> extract_strings(const std::vector<PyObject*>& items) {
  // No Reserve here, since the byte size is unknown until each string is encoded; the checked
  // appends grow the builder.
  arrow::StringBuilder builder;
  for (PyObject* item : items) {
    if (item == Py_None) {
      check(builder.AppendNull());
      continue;
    }
    if (!PyUnicode_Check(item)) return std::nullopt;
    Py_ssize_t size = 0;
    // Fails, for example, on a string holding a lone surrogate, which has no UTF-8 form.
    const char* data = PyUnicode_AsUTF8AndSize(item, &size);
    if (!data) {
      PyErr_Clear();
      return std::nullopt;
    }
    check(builder.Append(data, static_cast<std::int64_t>(size)));
  }
  return finish(builder);
}

std::optional<ArrayPtr> array_from_sequence(nb::handle obj) {
  // A str is itself a sequence of characters and is refused rather than split.
  if (PyUnicode_Check(obj.ptr()) || !PySequence_Check(obj.ptr())) return std::nullopt;
  // A tuple of our own holds every item while conversions run Python code
  // that could change the caller's list.
  nb::object fast = nb::steal(PySequence_Tuple(obj.ptr()));
  if (!fast.is_valid()) {
    PyErr_Clear();
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.ptr());
  PyObject** raw = PySequence_Fast_ITEMS(fast.ptr());
  // These pointers are borrowed; `fast` keeps every item alive until the extractions finish.
  const std::vector<PyObject*> items(raw, raw + n);
  // Order matters: an empty list, or one of only None such as [None, None], is accepted by
  // extract_bools and becomes a boolean array (length 2, two nulls).
  if (auto a = extract_bools(items)) return a;
  if (auto a = extract_ints(items)) return a;
  if (auto a = extract_floats(items)) return a;
  if (auto a = extract_strings(items)) return a;
  return std::nullopt;
}

[[noreturn]] void raise_type_error(const std::string& text) {
  // The error is set first so that the thrown python_error picks it up.
  PyErr_SetString(PyExc_TypeError, text.c_str());
  throw nb::python_error();
}

[[noreturn]] void raise_value_error(const std::string& text) {
  PyErr_SetString(PyExc_ValueError, text.c_str());
  throw nb::python_error();
}

bool is_integer_type(const arrow::DataType& type) { return arrow::is_integer(type.id()); }

}  // namespace

std::string python_type_name(nb::handle obj) {
  return nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(obj.ptr()))).attr("__name__"));
}

namespace {

// to_numpy() and tolist() hand back another object to convert. A step that
// returns an object of the same class, or a chain longer than any real
// library builds, would otherwise recurse until the stack overflows.
constexpr int max_conversion_steps = 8;

ArrayPtr array_from_py_step(nb::handle obj, int step);

ArrayPtr convert_further(nb::handle obj, nb::handle method, int step) {
  nb::object converted = obj.attr(method)();
  // array_from_py starts at step 0, so eight hand-offs are followed; the object reached after them
  // still has its method called once and is then refused.
  if (Py_TYPE(converted.ptr()) == Py_TYPE(obj.ptr()) || step == max_conversion_steps) {
    raise_type_error(velkar::concat("cannot convert ", python_type_name(obj).c_str(), ": its ",
                                    nb::cast<std::string>(nb::str(method)).c_str(), "() does not lead to an array"));
  }
  return array_from_py_step(converted, step + 1);
}

ArrayPtr array_from_py_step(nb::handle obj, int step) {
  const auto& n = names();
  const bool has_to_numpy = probe(obj, n.to_numpy);
  const bool has_array = probe(obj, n.arrow_c_array);
  // The stream export is probed only when there is no array export, because import_capsule_array
  // uses the array export first.
  const bool has_stream = !has_array && probe(obj, n.arrow_c_stream);

  if (has_array || has_stream) {
    auto imported = import_capsule_array(obj, has_array, has_stream);
    if (imported.ok()) return *imported;
    // Without to_numpy nothing else is left to try, so the import error is raised; with it, the
    // error is dropped and the to_numpy route gets its turn.
    if (!has_to_numpy) raise(velkar_arrow::Error(imported.status()));
    PyErr_Clear();
  }

  if (has_array) {
    auto again = import_capsule_array(obj, true, false);
    if (again.ok()) return *again;
    PyErr_Clear();
  } else if (auto buffer = import_buffer(obj)) {
    return buffer;
  }

  if (has_to_numpy) return convert_further(obj, n.to_numpy, step);
  // An object with both dtype and tolist is converted through the list that tolist returns.
  if (probe(obj, n.dtype) && probe(obj, n.tolist)) return convert_further(obj, n.tolist, step);
  if (auto array = array_from_sequence(obj)) return *array;
  raise_type_error(velkar::concat("expected an Arrow array, polars or pandas Series, numpy array or list, got ",
                                  python_type_name(obj).c_str()));
}

}  // namespace

ArrayPtr array_from_py(nb::handle obj) { return array_from_py_step(obj, 0); }

Int64s ints_from_py(nb::handle obj, const char* name) {
  ArrayPtr array = array_from_py(obj);
  // Nulls are refused before the length and type checks, so [1, None] fails here even though its
  // other values are integers.
  if (array->null_count() > 0) raise_value_error(velkar::concat(name, " must not contain nulls"));
  // Empty input is accepted whatever its type, which matters because [] arrives as a boolean
  // array.
  if (array->length() == 0) return Int64s(velkar::Ends{});
  const auto& type = *array->type();
  if (!is_integer_type(type)) {
    raise_type_error(velkar::concat(name, " must be integers, got ", velkar_arrow::type_name(type)));
  }
  if (type.id() == arrow::Type::UINT64) {
    // A safe cast would turn these into nulls after the null check; refuse
    // them instead of handing back values that are not the caller's.
    const auto& unsigned_array = static_cast<const arrow::UInt64Array&>(*array);
    for (std::int64_t i = 0; i < unsigned_array.length(); ++i) {
      if (unsigned_array.Value(i) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        raise_value_error(velkar::concat(name, " must fit in a signed 64-bit integer"));
      }
    }
  }
  ArrayPtr wide = array;
  // Every remaining integer type, uint64 included after the check above, fits in int64, so this
  // cast cannot overflow.
  if (type.id() != arrow::Type::INT64) wide = unwrap(arrow::compute::Cast(*array, arrow::int64()));
  const auto& ints = static_cast<const arrow::Int64Array&>(*wide);
  // The span points into `wide`'s buffer, and passing `wide` along keeps that buffer alive with
  // it; raw_values already accounts for the array offset.
  return Int64s(wide, std::span<const std::int64_t>(ints.raw_values(), static_cast<std::size_t>(ints.length())));
}

std::vector<std::uint8_t> bools_from_py(nb::handle obj) {
  ArrayPtr array = array_from_py(obj);
  // The null check runs before the cast, so it refuses only the input's own nulls.
  if (array->null_count() > 0) raise_value_error("mask must not contain nulls");
  ArrayPtr bools = array;
  // Non-boolean input, such as the int64 array from [1, 0, 2], is cast so that nonzero values
  // become true.
  if (array->type_id() != arrow::Type::BOOL) bools = unwrap(arrow::compute::Cast(*array, arrow::boolean()));
  const auto& b = static_cast<const arrow::BooleanArray&>(*bools);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(b.length()));
  // Each element is stored as one byte, 0 or 1, rather than Arrow's packed bits.
  for (std::int64_t i = 0; i < b.length(); ++i) out[static_cast<std::size_t>(i)] = b.Value(i);
  return out;
}

}  // namespace velkar_py
