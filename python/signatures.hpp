// Signatures that inspect.signature, help() and IDEs read.
#pragma once

#include <nanobind/nanobind.h>

#include <initializer_list>

namespace velkar_py {

namespace nb = nanobind;

// Replaces every nanobind function of `module` and method of `classes` whose
// docstring begins with its signature line, `name(params)` or
// `name($self, params)`, by a CPython builtin that calls it: CPython reads
// such a line as the builtin's __text_signature__ (which inspect.signature,
// help() and IDEs use), and nanobind's own function objects offer none.
void expose_signatures(nb::module_& module, std::initializer_list<nb::handle> classes);

}  // namespace velkar_py
