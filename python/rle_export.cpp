// Rle: the run table as pyarrow, polars and pandas objects, and the dense
// values as numpy.
#include "columnar/rle/dense.hpp"
#include "columnar/rle/run_table.hpp"
#include "python/array_object.hpp"
#include "python/errors.hpp"
#include "python/frames.hpp"
#include "python/rle.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

namespace {

// Takes the Python handle because to_pandas receives the object itself plus a callback that builds
// the run table when needed; the callback casts the handle back to PyRle to reach the runs.
nb::object rle_to_pandas(nb::handle self) {
  return to_pandas(self, [&] {
    const velkar_arrow::ArrowRle& rle = nb::cast<const PyRle&>(self).rle;
    return unwrap(unlocked([&] { return velkar_arrow::run_table(rle); }));
  });
}

nb::object to_numpy(const PyRle& self) {
  // numpy is imported at call time, so the module is only needed once to_numpy is actually called.
  nb::object numpy = nb::module_::import_("numpy");
  // Expands every run first, so the result has one element per position: runs [2, 3] with values
  // [1.0, 5.0] give five elements. asarray then converts the wrapped array.
  return numpy.attr("asarray")(wrap_array(unwrap(unlocked([&] { return velkar_arrow::to_dense(self.rle); }))));
}

}  // namespace

void bind_rle_export(RleClass& cls) {
  // to_arrow and to_polars are shared helpers bound as they are; only to_pandas goes through the
  // wrapper above.
  cls.def("to_arrow", &to_arrow,
          "to_arrow($self)\n\nThe runs as a pyarrow Table with columns start, end and value.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 3], [1, 5]).to_arrow().to_pylist()\n"
          "[{'start': 0, 'end': 2, 'value': 1}, {'start': 2, 'end': 5, 'value': 5}]")
      .def("to_polars", &to_polars,
           "to_polars($self)\n\nThe runs as a polars DataFrame with columns start, end and value.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.Rle([2, 3], [1, 5]).to_polars().rows()\n"
           "[(0, 2, 1), (2, 5, 5)]")
      .def("to_pandas", &rle_to_pandas,
           "to_pandas($self)\n\nThe runs as a pandas DataFrame with columns start, end and value.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.Rle([2, 3], [1, 5]).to_pandas()[\"end\"].tolist()\n"
           "[2, 5]")
      .def("to_numpy", &to_numpy,
           "to_numpy($self)\n\nOne value per position, as a numpy array.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.Rle([2, 3], [1.0, 5.0]).to_numpy()\n"
           "array([1., 1., 5., 5., 5.])");
}

}  // namespace velkar_py
