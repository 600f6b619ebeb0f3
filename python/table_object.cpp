#include "python/table_object.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <arrow/compute/cast.h>
#include <arrow/record_batch.h>

#include "columnar/type_name.hpp"
#include "python/capsule.hpp"
#include "python/errors.hpp"
#include "python/format.hpp"
#include "python/pickling.hpp"
#include "python/scalar.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

using BatchPtr = std::shared_ptr<arrow::RecordBatch>;

// The requested schema, when every column of the batches can be cast to it.
std::shared_ptr<arrow::Schema> castable_request(const arrow::Schema& schema, nb::handle requested) {
  // A stream's schema travels as one struct field whose children are the columns.
  const auto field = requested_field(requested);
  if (!field || field->type()->id() != arrow::Type::STRUCT) return nullptr;
  auto wanted = arrow::schema(field->type()->fields());
  if (wanted->num_fields() != schema.num_fields()) return nullptr;
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (!arrow::compute::CanCast(*schema.field(i)->type(), *wanted->field(i)->type())) return nullptr;
  }
  return wanted;
}

arrow::Result<BatchPtr> cast_batch(const BatchPtr& batch, const std::shared_ptr<arrow::Schema>& schema) {
  arrow::ArrayVector columns;
  for (int i = 0; i < batch->num_columns(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::compute::Cast(*batch->column(i), schema->field(i)->type()));
    columns.push_back(std::move(column));
  }
  return arrow::RecordBatch::Make(schema, batch->num_rows(), std::move(columns));
}

nb::list rows(const PyTable& table) {
  nb::list out;
  for (const auto& batch : table.batches) {
    for (std::int64_t r = 0; r < batch->num_rows(); ++r) {
      nb::dict row;
      for (int c = 0; c < batch->num_columns(); ++c) {
        row[nb::str(batch->schema()->field(c)->name().c_str())] = value_to_py(batch->column(c), r);
      }
      out.append(row);
    }
  }
  return out;
}

std::int64_t num_rows(const PyTable& table) {
  std::int64_t n = 0;
  for (const auto& batch : table.batches) n += batch->num_rows();
  return n;
}

}  // namespace

nb::capsule table_capsule(const std::shared_ptr<arrow::Schema>& schema, const std::vector<BatchPtr>& batches,
                          nb::handle requested_schema) {
  std::shared_ptr<arrow::Schema> out_schema = schema;
  std::vector<BatchPtr> out_batches = batches;
  if (auto wanted = castable_request(*schema, requested_schema)) {
    std::vector<BatchPtr> cast;
    bool ok = true;
    for (const auto& batch : batches) {
      auto converted = cast_batch(batch, wanted);
      if (!converted.ok()) {
        ok = false;
        break;
      }
      cast.push_back(*converted);
    }
    if (ok) {
      out_schema = wanted;
      out_batches = std::move(cast);
    }
  }
  return export_stream_capsule(unwrap(arrow::RecordBatchReader::Make(std::move(out_batches), out_schema)));
}

nb::object table_to_py(BatchPtr batch) {
  auto schema = batch->schema();
  return nb::cast(PyTable{std::move(schema), {std::move(batch)}});
}

void bind_table(nb::module_& m) {
  nb::class_<PyTable> cls(
      m, "Table", nb::is_final(),
      "A table of Arrow record batches handed out by velkar.\n\n"
      "Readable by any consumer of the Arrow PyCapsule stream interface\n"
      "(pyarrow.table, polars.DataFrame, ...).\n\n"
      "Pickles through its Arrow buffers (out of band with protocol 5); never\n"
      "unpickle data you do not trust.\n\n"
      "Examples\n"
      "--------\n"
      ">>> table = velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).lengths()\n"
      ">>> table.column_names, table.num_rows\n"
      "(['chrom', 'length'], 2)");
  cls.def(
         "__arrow_c_stream__",
         [](const PyTable& self, nb::handle requested_schema) {
           return table_capsule(self.schema, self.batches, requested_schema);
         },
         "requested_schema"_a.none() = nb::none(), "Exports the table through the Arrow C stream interface.")
      .def("__len__", &num_rows)
      .def_prop_ro("num_rows", &num_rows,
                   "The number of rows.\n\n"
                   "Examples\n"
                   "--------\n"
                   ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).lengths().num_rows\n"
                   "2")
      .def_prop_ro(
          "column_names",
          [](const PyTable& self) {
            std::vector<std::string> names;
            for (const auto& field : self.schema->fields()) names.push_back(field->name());
            return names;
          },
          "The names of the columns, in order.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).lengths().column_names\n"
          "['chrom', 'length']")
      .def("to_pylist", &rows,
           "to_pylist($self)\n\nThe rows as a list of dicts.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).lengths().to_pylist()\n"
           "[{'chrom': 'chr1', 'length': 3}, {'chrom': 'chr2', 'length': 2}]")
      .def("__repr__", [](const PyTable& self) {
        std::string out = "Table(rows=" + std::to_string(num_rows(self)) + ")";
        for (const auto& field : self.schema->fields())
          out += "\n  " + field->name() + ": " + velkar_arrow::type_name(*field->type());
        return out;
      });
  bind_table_pickling(cls);
  cls.attr("__module__") = "velkar";
  cls.attr("__hash__") = nb::none();
}

}  // namespace velkar_py
