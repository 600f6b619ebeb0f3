// Pickling and copying of Rle, RleBatch, Array and Table.
//
// An object pickles as nanobind's pickling protocol wants it: __reduce_ex__
// names the class and a state, and unpickling calls __setstate__ on a fresh,
// not yet built instance (nanobind refuses it on a built one, so objects stay
// immutable). The stream names only the public classes: no restore function
// joins the module's attributes. The state is the object's Arrow buffers,
// each type as an Arrow IPC schema message, and plain integers; with protocol
// 5 the buffers travel out of band without a copy. Unpickling validates all of
// it as the public constructors do.
#pragma once

#include <nanobind/nanobind.h>

#include "python/array_object.hpp"
#include "python/batch.hpp"
#include "python/rle.hpp"
#include "python/table_object.hpp"

namespace velkar_py {

namespace nb = nanobind;

void bind_rle_pickling(RleClass& cls);
void bind_batch_pickling(BatchClass& cls);
void bind_array_pickling(nb::class_<PyArray>& cls);
void bind_table_pickling(nb::class_<PyTable>& cls);

}  // namespace velkar_py
