#include "python/signatures.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace velkar_py {

namespace {

// One replaced function: the nanobind object it calls and the method table
// entry of the builtin that replaces it.
struct Forward {
  PyObject* target = nullptr;
  bool bound = false;  // an instance method: `self` goes first
  std::string name;
  std::string doc;
  PyMethodDef def{};
};

// A builtin's C function is not told which builtin called it, so every
// replaced function gets one of its own: the instantiation for its slot.
constexpr std::size_t kSlots = 160;

// The builtins point into these entries for the life of the process (an
// extension module is never unloaded), so they are never freed.
Forward* const forwards = new Forward[kSlots];
std::size_t used = 0;

PyObject* call(const Forward& f, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!f.bound) return PyObject_Vectorcall(f.target, args, nargs, kwnames);
  const Py_ssize_t count = nargs + (kwnames ? PyTuple_GET_SIZE(kwnames) : 0);
  // buffer[0] is spare, which lets the callee put its own first argument in
  // front without a copy (PY_VECTORCALL_ARGUMENTS_OFFSET).
  constexpr Py_ssize_t kOnStack = 16;
  PyObject* stack[kOnStack];
  PyObject** buffer = stack;
  if (count + 2 > kOnStack) {
    buffer = static_cast<PyObject**>(PyMem_Malloc(sizeof(PyObject*) * static_cast<std::size_t>(count + 2)));
    if (!buffer) return PyErr_NoMemory();
  }
  buffer[1] = self;
  std::copy(args, args + count, buffer + 2);
  PyObject* result = PyObject_Vectorcall(f.target, buffer + 1,
                                         static_cast<std::size_t>(nargs + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames);
  if (buffer != stack) PyMem_Free(buffer);
  return result;
}

// METH_FASTCALL | METH_KEYWORDS; CPython names the type only from 3.13 on.
using FastCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

template <std::size_t I>
PyObject* forward(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return call(forwards[I], self, args, nargs, kwnames);
}

template <std::size_t... I>
constexpr std::array<FastCall, sizeof...(I)> entries(std::index_sequence<I...>) {
  return {&forward<I>...};
}

constexpr std::array<FastCall, kSlots> kEntries = entries(std::make_index_sequence<kSlots>());

// `doc` as CPython's builtins hold it, "name(params)\n--\n\n" then the text,
// if its first line is the signature of `name`, else empty.
std::string internal_doc(std::string_view name, std::string_view doc) {
  const std::size_t line_end = std::min(doc.find('\n'), doc.size());
  const std::string_view line = doc.substr(0, line_end);
  if (!line.starts_with(name) || line.size() < name.size() + 2 || line[name.size()] != '(' || !line.ends_with(')'))
    return {};
  std::string_view rest = doc.substr(line_end);
  if (!rest.empty() && !rest.starts_with("\n\n")) return {};
  rest.remove_prefix(std::min<std::size_t>(rest.size(), 2));
  return std::string(line) + "\n--\n\n" + std::string(rest);
}

// The replacement of the nanobind function `value` named `name`, or an invalid
// object if it has no signature line. `type` is the class holding it, or null
// for a module function.
nb::object replacement(nb::handle module, PyTypeObject* type, const std::string& name, nb::handle value) {
  if (!PyCallable_Check(value.ptr()) || !nb::hasattr(value, "__nb_signature__")) return {};
  nb::tuple overloads = nb::borrow<nb::tuple>(value.attr("__nb_signature__"));
  if (overloads.size() != 1) return {};
  nb::handle doc = nb::borrow<nb::tuple>(overloads[0])[1];
  if (!nb::isinstance<nb::str>(doc)) return {};
  std::string text = internal_doc(name, nb::cast<std::string_view>(doc));
  if (text.empty()) return {};
  if (used == kSlots) throw std::runtime_error("velkar: more functions with signatures than kSlots in signatures.cpp");

  Forward& f = forwards[used];
  f.target = value.inc_ref().ptr();
  f.bound = type && PyType_HasFeature(Py_TYPE(value.ptr()), Py_TPFLAGS_METHOD_DESCRIPTOR);
  f.name = name;
  f.doc = std::move(text);
  f.def = {f.name.c_str(), reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kEntries[used])),
           METH_FASTCALL | METH_KEYWORDS, f.doc.c_str()};
  ++used;

  if (f.bound) return nb::steal(PyDescr_NewMethod(type, &f.def));
  nb::object function =
      nb::steal(PyCFunction_NewEx(&f.def, type ? nullptr : module.ptr(), value.attr("__module__").ptr()));
  if (!function.is_valid() || !type) return function;
  return nb::steal(PyStaticMethod_New(function.ptr()));
}

void replace_all(nb::module_& module, nb::handle owner, PyTypeObject* type) {
  // A copy: the loop rebinds names of the namespace it walks.
  nb::dict names;
  names.update(owner.attr("__dict__"));
  for (auto [key, value] : names) {
    const std::string name = nb::cast<std::string>(key);
    nb::object builtin = replacement(module, type, name, value);
    if (PyErr_Occurred()) throw nb::python_error();
    if (builtin.is_valid()) nb::setattr(owner, key, builtin);
  }
}

}  // namespace

void expose_signatures(nb::module_& module, std::initializer_list<nb::handle> classes) {
  replace_all(module, module, nullptr);
  for (nb::handle cls : classes) replace_all(module, cls, reinterpret_cast<PyTypeObject*>(cls.ptr()));
}

}  // namespace velkar_py
