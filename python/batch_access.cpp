// RleBatch: keys, item access and lookup, repr, and the run table exports.
#include <nanobind/stl/string.h>

#include "columnar/cast.hpp"
#include "columnar/type_name.hpp"
#include "columnar/verbatim.hpp"
#include "core/text.hpp"
#include "python/batch.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/format.hpp"
#include "python/frames.hpp"
#include "python/rle.hpp"
#include "python/scalar.hpp"
#include "python/table_object.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

using velkar_arrow::ArrowRleBatch;

namespace {

// Key row i as a tuple with one value per key column.
nb::tuple key_tuple(const ArrowRleBatch& batch, std::size_t i) {
  const auto& keys = *batch.keys();
  nb::list parts;
  for (const auto& column : keys.columns()) parts.append(value_to_py(column, static_cast<std::int64_t>(i)));
  return nb::tuple(parts);
}

std::string batch_repr(const ArrowRleBatch& batch) {
  constexpr std::size_t kShown = 5;
  std::string out = velkar::concat("RleBatch(keys=", batch.num_keys(), ", runs=", batch.num_runs(),
                                   ", dtype=", velkar_arrow::type_name(*batch.data_type()), ")");
  for (std::size_t i = 0; i < std::min(kShown, batch.num_keys()); ++i) {
    const std::string key = nb::cast<std::string>(nb::repr(key_tuple(batch, i)));
    out += velkar::concat("\n  ", key, ": length=", batch.length_of(i),
                          ", values=", format_values(*batch.values_of(i), 6));
  }
  if (batch.num_keys() > kShown) out += velkar::concat("\n  ... and ", batch.num_keys() - kShown, " more");
  return out;
}

nb::object get_item(const PyRleBatch& self, const nb::int_& position) {
  const auto n = static_cast<std::int64_t>(self.batch.num_keys());
  int overflow = 0;
  const long long given = PyLong_AsLongLongAndOverflow(position.ptr(), &overflow);
  if (given == -1 && PyErr_Occurred()) throw nb::python_error();
  const std::int64_t adjusted = given < 0 ? given + n : given;
  if (overflow != 0 || adjusted < 0 || adjusted >= n) {
    PyErr_SetString(PyExc_IndexError,
                    velkar::concat("position ", nb::str(position).c_str(), " out of range for ", n, " keys").c_str());
    throw nb::python_error();
  }
  return wrap_rle(self.batch.rle_at(static_cast<std::size_t>(adjusted)));
}

nb::object get(const PyRleBatch& self, nb::handle key) {
  const auto& schema = self.batch.key_schema();
  nb::tuple parts = PyTuple_Check(key.ptr()) ? nb::borrow<nb::tuple>(key) : nb::make_tuple(key);
  if (static_cast<int>(parts.size()) != schema->num_fields()) {
    PyErr_SetString(PyExc_ValueError, velkar::concat("key has ", parts.size(), " parts but the batch has ",
                                                     schema->num_fields(), " key columns")
                                          .c_str());
    throw nb::python_error();
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (int c = 0; c < schema->num_fields(); ++c) {
    const auto& field = schema->field(c);
    auto part = scalar_from_py(parts[c]);
    unwrap(velkar_arrow::check_key_type(*field, part->type()));
    // Exactly: a part the column's type cannot hold must not turn into a
    // null (and find the null key) or a truncated number.
    columns.push_back(unwrap(velkar_arrow::cast_exact(part, field->type())));
    if (!field->nullable() && columns.back()->null_count() > 0) {
      check(velkar_arrow::verbatim_error(
          arrow::StatusCode::Invalid,
          velkar::concat("key column ", field->name(), " is not nullable but would hold nulls")));
    }
  }
  auto one_row = arrow::RecordBatch::Make(schema, 1, std::move(columns));
  check(one_row->Validate());
  auto found = unwrap(unlocked([&] { return self.batch.positions(*one_row); }));
  if (!found.front()) return nb::none();
  return wrap_rle(self.batch.rle_at(*found.front()));
}

nb::list items(const PyRleBatch& self) {
  nb::list out;
  for (std::size_t i = 0; i < self.batch.num_keys(); ++i) {
    out.append(nb::make_tuple(key_tuple(self.batch, i), wrap_rle(self.batch.rle_at(i))));
  }
  return out;
}

nb::capsule stream(const PyRleBatch& self, nb::handle requested_schema) {
  if (!requested_schema.is_none() && !PyCapsule_CheckExact(requested_schema.ptr())) {
    throw nb::type_error("__arrow_c_stream__(): requested_schema must be None or a PyCapsule");
  }
  auto table = unwrap(unlocked([&] { return self.batch.to_record_batch(); }));
  return table_capsule(table->schema(), {table}, requested_schema);
}

nb::object batch_to_pandas(nb::handle self) {
  return to_pandas(self, [&] {
    const auto& batch = nb::cast<const PyRleBatch&>(self).batch;
    return unwrap(unlocked([&] { return batch.to_record_batch(); }));
  });
}

}  // namespace

void bind_batch_access(BatchClass& cls) {
  cls.def_prop_ro(
         "keys", [](const PyRleBatch& self) { return table_to_py(self.batch.keys()); },
         "The key table, one row per Rle.\n\n"
         "Examples\n"
         "--------\n"
         ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).keys.to_pylist()\n"
         "[{'chrom': 'chr1'}, {'chrom': 'chr2'}]")
      .def("__len__", [](const PyRleBatch& self) { return self.batch.num_keys(); })
      .def("__bool__",
           [](const PyRleBatch&) -> bool {
             throw nb::type_error("the truth value of an RleBatch is ambiguous; use len(batch)");
           })
      .def("__repr__", [](const PyRleBatch& self) { return batch_repr(self.batch); })
      .def("__getitem__", &get_item, "position"_a)
      .def("get", &get, "key"_a.none(),
           "get($self, key)\n\n"
           "The Rle for a key, or None. A key is a tuple with one value per key\n"
           "column, or a single value if there is one key column.\n\n"
           "Examples\n"
           "--------\n"
           ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [1], [3])\n"
           ">>> batch.get(\"chr1\").to_dense().to_pylist(), batch.get(\"chr2\")\n"
           "([0, 1, 1], None)")
      .def("items", &items,
           "items($self)\n\n(key tuple, Rle) pairs in key order.\n\n"
           "Examples\n"
           "--------\n"
           ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2])\n"
           ">>> [(key, len(rle)) for key, rle in batch.items()]\n"
           "[(('chr1',), 3), (('chr2',), 2)]")
      .def("to_arrow", &to_arrow,
           "to_arrow($self)\n\n"
           "The runs of all keys as a pyarrow Table: the key columns, then start,\n"
           "end and value.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [1], [3]).to_arrow().column_names\n"
           "['chrom', 'start', 'end', 'value']")
      .def("to_pandas", &batch_to_pandas,
           "to_pandas($self)\n\n"
           "The runs of all keys as a pandas DataFrame: the key columns, then start,\n"
           "end and value.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [1], [3]).to_pandas()[\"value\"].tolist()\n"
           "[0, 1]")
      .def("to_polars", &to_polars,
           "to_polars($self)\n\n"
           "The runs of all keys as a polars DataFrame: the key columns, then start,\n"
           "end and value.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [1], [3]).to_polars().columns\n"
           "['chrom', 'start', 'end', 'value']")
      .def("__arrow_c_stream__", &stream, "requested_schema"_a.none() = nb::none(),
           "__arrow_c_stream__($self, requested_schema=None)\n\nExports the run table as an Arrow stream.");
}

}  // namespace velkar_py
