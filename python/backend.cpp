/*
 * Hands engine arrays to user Python callbacks in the chosen backend's form and turns the
 * callback's result back into an Arrow array. A Python exception raised anywhere on that path
 * becomes an Arrow status instead of escaping into engine code.
 */
#include "python/backend.hpp"

#include "python/array_object.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"

namespace velkar_py {

nb::object to_backend(const std::shared_ptr<arrow::Array>& array, Backend backend) {
  nb::object wrapped = wrap_array(array);
  switch (backend) {
    case Backend::Arrow: return wrapped;
    case Backend::Pyarrow: return nb::module_::import_("pyarrow").attr("array")(wrapped);
    case Backend::Polars: return nb::module_::import_("polars").attr("Series")(wrapped);
    case Backend::Numpy: return nb::module_::import_("numpy").attr("asarray")(wrapped);
  }
  // Reached only for a Backend value outside the listed cases.
  return wrapped;
}

arrow::Result<std::shared_ptr<arrow::Array>> call_python(nb::handle func, Backend backend,
                                                         const std::vector<std::shared_ptr<arrow::Array>>& arrays) {
  try {
    nb::list arguments;
    // A fresh array over the same buffers for each argument, so what the
    // callback keeps does not pin the engine's own array objects.
    for (const auto& array : arrays) arguments.append(to_backend(arrow::MakeArray(array->data()), backend));
    nb::tuple positional = nb::tuple(arguments);
    // PyObject_Call returns a new reference, or null with the error set. steal takes ownership of
    // the reference, and a null becomes the python_error thrown below.
    nb::object result = nb::steal(PyObject_Call(func.ptr(), positional.ptr(), nullptr));
    if (!result.is_valid()) throw nb::python_error();
    return array_from_py(result);
  } catch (nb::python_error& error) {
    // restore makes the exception the interpreter's current error again, and
    // status_from_python_error reads it from there.
    error.restore();
    return status_from_python_error();
  }
}

}  // namespace velkar_py
