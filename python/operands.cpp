#include "python/operands.hpp"

#include "core/text.hpp"
#include "python/convert.hpp"
#include "python/fill.hpp"

namespace velkar_py {

velkar_arrow::ArrayPtr scalar_operand(nb::handle operand, const char* class_name) {
  try {
    if (!is_table_like(operand)) return scalar_from_py(operand);
  } catch (nb::python_error& error) {
    // Only a value that is not one operand value makes the pairing
    // unsupported; running out of memory, an interrupt or the operand's own
    // failure goes on as raised.
    if (!error.matches(PyExc_TypeError) && !error.matches(PyExc_ValueError)) throw;
  }
  PyErr_SetString(
      PyExc_TypeError,
      velkar::concat("unsupported operand type: ", class_name, " and ", python_type_name(operand).c_str()).c_str());
  throw nb::python_error();
}

}  // namespace velkar_py
