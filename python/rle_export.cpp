// Rle: the run table as pyarrow, polars and pandas objects, and the dense
// values as numpy.
#include <arrow/type_traits.h>

#include "columnar/run_table.hpp"
#include "python/array_object.hpp"
#include "python/errors.hpp"
#include "python/rle.hpp"
#include "python/scalar.hpp"

namespace velkar_py {

namespace {

nb::object to_arrow(nb::handle self) { return nb::module_::import_("pyarrow").attr("table")(self); }

nb::object to_polars(nb::handle self) { return nb::module_::import_("polars").attr("DataFrame")(self); }

// Columns numpy can hold natively (and without nulls) go over as arrays.
bool numpy_native(const arrow::Array& column) {
  using arrow::Type;
  if (column.null_count() > 0) return false;
  const auto id = column.type_id();
  return id == Type::BOOL || arrow::is_integer(id) || arrow::is_floating(id) || arrow::is_temporal(id) ||
         arrow::is_interval(id) || arrow::is_decimal(id) || id == Type::DURATION;
}

// pandas without pyarrow: numpy arrays for native columns, Python values
// for the rest.
nb::object pandas_without_pyarrow(const arrow::RecordBatch& batch) {
  nb::object numpy = nb::module_::import_("numpy");
  nb::dict columns;
  for (int c = 0; c < batch.num_columns(); ++c) {
    const auto& column = batch.column(c);
    nb::str name(batch.schema()->field(c)->name().c_str());
    if (numpy_native(*column)) {
      columns[name] = numpy.attr("asarray")(wrap_array(column));
    } else {
      nb::list values;
      for (std::int64_t i = 0; i < column->length(); ++i) values.append(value_to_py(column, i));
      columns[name] = values;
    }
  }
  return nb::module_::import_("pandas").attr("DataFrame")(columns);
}

nb::object to_pandas(nb::handle self) {
  try {
    nb::module_::import_("pyarrow");
  } catch (nb::python_error&) {
    const auto& rle = nb::cast<const PyRle&>(self).rle;
    return pandas_without_pyarrow(*unwrap(velkar_arrow::run_table(rle)));
  }
  return to_arrow(self).attr("to_pandas")();
}

nb::object to_numpy(const PyRle& self) {
  nb::object numpy = nb::module_::import_("numpy");
  return numpy.attr("asarray")(wrap_array(unwrap(self.rle.to_dense())));
}

}  // namespace

void bind_rle_export(RleClass& cls) {
  cls.def("to_arrow", &to_arrow, "to_arrow($self)\n\nThe runs as a pyarrow Table with columns start, end and value.")
      .def("to_polars", &to_polars,
           "to_polars($self)\n\nThe runs as a polars DataFrame with columns start, end and value.")
      .def("to_pandas", &to_pandas,
           "to_pandas($self)\n\nThe runs as a pandas DataFrame with columns start, end and value.")
      .def("to_numpy", &to_numpy, "to_numpy($self)\n\nOne value per position, as a numpy array.");
}

}  // namespace velkar_py
