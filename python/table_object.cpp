/*
 * Binds the Python Table type over a schema and a list of record batches that all share it.
 * Readers walk the batches in order: the row count adds up their lengths, to_pylist and the repr
 * visit them row by row, and column lookup and one_batch join the pieces, building empty results
 * when there are no batches. table_capsule exports the batches as an Arrow C stream, casting every
 * batch to a schema the consumer asks for and keeping the original schema if any cast fails.
 * bind_table registers the class with its conversions and pickling, and makes instances
 * unhashable.
 */
#include "python/table_object.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <arrow/array/concatenate.h>
#include <arrow/compute/cast.h>
#include <arrow/record_batch.h>

#include <algorithm>
#include <string>
#include <vector>

#include "columnar/types/type_name.hpp"
#include "core/text.hpp"
#include "python/array_object.hpp"
#include "python/capsule.hpp"
#include "python/errors.hpp"
#include "python/format.hpp"
#include "python/frames.hpp"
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
  // Without a requested struct field there is nothing to cast to, and a null return tells the
  // caller to export the schema unchanged.
  if (!field || field->type()->id() != arrow::Type::STRUCT) return nullptr;
  auto wanted = arrow::schema(field->type()->fields());
  // Columns are matched by position, not by name, so the counts must agree before the types are
  // compared one by one.
  if (wanted->num_fields() != schema.num_fields()) return nullptr;
  for (int i = 0; i < schema.num_fields(); ++i) {
    // CanCast judges only the types; a cast can still fail on particular values, and cast_batch
    // reports that as an error.
    if (!arrow::compute::CanCast(*schema.field(i)->type(), *wanted->field(i)->type())) return nullptr;
  }
  return wanted;
}

// Casts each column to the type at the same position in `schema`, returning the first cast error
// it meets and building no batch in that case.
arrow::Result<BatchPtr> cast_batch(const BatchPtr& batch, const std::shared_ptr<arrow::Schema>& schema) {
  arrow::ArrayVector columns;
  for (int i = 0; i < batch->num_columns(); ++i) {
    ARROW_ASSIGN_OR_RAISE(auto column, arrow::compute::Cast(*batch->column(i), schema->field(i)->type()));
    columns.push_back(std::move(column));
  }
  // The row count is taken from the source batch, so a batch with no columns keeps its length.
  return arrow::RecordBatch::Make(schema, batch->num_rows(), std::move(columns));
}

// Builds one dict per row across all batches, keyed by field name, so a name that appears twice
// keeps only its last column's value.
nb::list rows(const PyTable& table) {
  nb::list out;
  for (const auto& batch : table.batches) {
    for (std::int64_t r = 0; r < batch->num_rows(); ++r) {
      nb::dict row;
      for (int c = 0; c < batch->num_columns(); ++c) {
        // Each cell goes through value_to_py, so nulls become None and decimals become
        // decimal.Decimal.
        row[nb::str(batch->schema()->field(c)->name().c_str())] = value_to_py(batch->column(c), r);
      }
      out.append(row);
    }
  }
  return out;
}

// Adds up the lengths of all batches, giving 0 for a table with no batches.
std::int64_t num_rows(const PyTable& table) {
  std::int64_t n = 0;
  for (const auto& batch : table.batches) n += batch->num_rows();
  return n;
}

// The names come from the schema rather than from a batch, so a table with no batches still lists
// its columns.
std::vector<std::string> column_names(const PyTable& table) {
  std::vector<std::string> names;
  for (const auto& field : table.schema->fields()) names.push_back(field->name());
  return names;
}

// The column called `name`, its pieces joined when the table holds several batches.
nb::object column(const PyTable& table, const std::string& name) {
  // Collecting every match catches both a missing name and a name shared by several columns, which
  // a single lookup could not tell apart.
  const std::vector<int> found = table.schema->GetAllFieldIndices(name);
  if (found.size() != 1) {
    // repr quotes the name the way Python would, so a name holding quotes or newlines reads
    // unambiguously in the message.
    const std::string quoted = nb::cast<std::string>(nb::repr(nb::str(name.c_str())));
    const std::string names = nb::cast<std::string>(nb::repr(nb::cast(column_names(table))));
    PyErr_SetString(PyExc_KeyError,
                    found.empty()
                        ? velkar::concat("the table has no column ", quoted, "; its columns are ", names).c_str()
                        : velkar::concat("the table has ", found.size(), " columns called ", quoted).c_str());
    // The KeyError set just above is raised in Python by throwing python_error.
    throw nb::python_error();
  }
  arrow::ArrayVector pieces;
  for (const auto& batch : table.batches) pieces.push_back(batch->column(found.front()));
  // With one batch the column is returned as it is, so no data is copied.
  if (pieces.size() == 1) return wrap_array(pieces.front());
  // With no batches an empty array of the schema's column type is built, so the result keeps its
  // type.
  if (pieces.empty()) return wrap_array(unwrap(arrow::MakeEmptyArray(table.schema->field(found.front())->type())));
  // Concatenate copies the pieces into one new array, and an Arrow error is turned into a Python
  // exception by unwrap.
  return wrap_array(unwrap(arrow::Concatenate(pieces)));
}

// The rows as one record batch, for pandas without pyarrow.
std::shared_ptr<arrow::RecordBatch> one_batch(const PyTable& table) {
  // One batch is shared as it is; zero batches give an empty batch with the table's schema;
  // otherwise all batches are copied into one.
  if (table.batches.size() == 1) return table.batches.front();
  if (table.batches.empty()) return unwrap(arrow::RecordBatch::MakeEmpty(table.schema));
  return unwrap(arrow::ConcatenateRecordBatches(table.batches));
}

// Columns in the repr are cut to this many characters; rows past kShownRows
// are counted, not shown.
constexpr std::size_t kCellWidth = 40;
// With kShownRows at 10, a table of 25 rows shows ten rows and ends with "... and 15 more rows".
constexpr std::int64_t kShownRows = 10;

// Characters of UTF-8 text are counted by the bytes that begin one: all but
// continuation bytes.
bool begins_character(char byte) { return (byte & 0xC0) != 0x80; }

// Counts characters rather than bytes, so "é", which takes two bytes in UTF-8, counts as one
// character.
std::size_t text_width(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), begins_character));
}

// The displayed value, cut to kCellWidth characters ending in "...".
std::string cell(const arrow::Array& column, std::int64_t row) {
  std::string text = format_value(column, row);
  // Text that fits within kCellWidth characters is returned whole, with no marker added.
  if (text_width(text) <= kCellWidth) return text;
  std::size_t end = 0;
  // `kept` counts the character starts seen so far, and the loop stops at the start of the 38th
  // character, because the check compares the old value with 37. substr therefore keeps 37
  // characters, and "..." brings the cell to exactly 40 without splitting a multi-byte character.
  for (std::size_t kept = 0; end < text.size(); ++end) {
    if (begins_character(text[end]) && kept++ == kCellWidth - 3) break;
  }
  return text.substr(0, end) + "...";
}

// The shape, then the column names, types and first rows, aligned in columns.
std::string table_repr(const PyTable& table) {
  // The total counts every row, while only the first kShownRows rows are turned into lines below.
  const std::int64_t total = num_rows(table);
  std::vector<std::vector<std::string>> lines{column_names(table), {}};
  for (const auto& field : table.schema->fields()) lines[1].push_back(velkar_arrow::type_name(*field->type()));
  for (const auto& batch : table.batches) {
    // The row limit applies across batches, so it stops partway through a batch once ten rows have
    // been collected from all batches together.
    for (std::int64_t r = 0; r < batch->num_rows() && static_cast<std::int64_t>(lines.size()) - 2 < kShownRows; ++r) {
      auto& line = lines.emplace_back();
      for (const auto& column : batch->columns()) line.push_back(cell(*column, r));
    }
  }
  // Each column's width is the widest cell in any line, names and types included, measured in
  // characters.
  std::vector<std::size_t> widths(lines.front().size(), 0);
  for (const auto& line : lines) {
    for (std::size_t c = 0; c < line.size(); ++c) widths[c] = std::max(widths[c], text_width(line[c]));
  }
  // The column count is the number of names, which is also the length of every line.
  std::string out = velkar::concat("Table(rows=", total, ", columns=", widths.size(), ")");
  for (const auto& line : lines) {
    // A table with no columns produces empty lines, which are left out so that only the header
    // remains.
    if (line.empty()) continue;
    out += "\n ";
    for (std::size_t c = 0; c < line.size(); ++c) {
      out += " " + line[c];
      // Padding is added after every column except the last, so with a width of 6 the name "chrom"
      // gets 2 spaces, and the leading space of the next cell makes a gap of 3.
      if (c + 1 < line.size()) out += std::string(widths[c] - text_width(line[c]) + 1, ' ');
    }
  }
  // Subtracting the two header lines gives the number of rows shown, which the footer compares
  // with the total.
  const std::int64_t shown = static_cast<std::int64_t>(lines.size()) - 2;
  if (total > shown) out += velkar::concat("\n  ... and ", total - shown, " more rows");
  return out;
}

}  // namespace

// Exports the batches as an Arrow C stream, either all cast to the requested schema or all left
// unchanged; a partial cast is never exported.
nb::capsule table_capsule(const std::shared_ptr<arrow::Schema>& schema, const std::vector<BatchPtr>& batches,
                          nb::handle requested_schema) {
  std::shared_ptr<arrow::Schema> out_schema = schema;
  std::vector<BatchPtr> out_batches = batches;
  // The cast is attempted only when castable_request accepts the column count and every column
  // type.
  if (auto wanted = castable_request(*schema, requested_schema)) {
    std::vector<BatchPtr> cast;
    bool ok = true;
    for (const auto& batch : batches) {
      // A value-level cast failure on any batch leaves `ok` false, and the original schema and
      // batches are exported instead of an error being raised.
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
  // The reader yields the chosen batches in order under the chosen schema, and Arrow errors are
  // turned into Python exceptions by unwrap.
  return export_stream_capsule(unwrap(arrow::RecordBatchReader::Make(std::move(out_batches), out_schema)));
}

// The table takes its schema from the batch and holds that single batch.
nb::object table_to_py(BatchPtr batch) {
  auto schema = batch->schema();
  return nb::cast(PyTable{std::move(schema), {std::move(batch)}});
}

void bind_table(nb::module_& m) {
  // is_final stops Python code from subclassing Table.
  nb::class_<PyTable> cls(m, "Table", nb::is_final(),
                          "A table of Arrow record batches handed out by velkar: the keys of an RleBatch,\n"
                          "its per-key reductions (`RleBatch.sum`, `mean`, ...) and `overlap_plan_by_key`.\n\n"
                          "`table[\"name\"]` is a column; `to_arrow`, `to_pandas`, `to_polars` and `to_pylist`\n"
                          "convert it, and any consumer of the Arrow PyCapsule stream interface\n"
                          "(pyarrow.table, polars.DataFrame, ...) reads it without a copy.\n\n"
                          "Pickles through its Arrow buffers (out of band with protocol 5); never\n"
                          "unpickle data you do not trust.\n\n"
                          "Examples\n"
                          "--------\n"
                          ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).mean()\n"
                          "Table(rows=2, columns=2)\n"
                          "  chrom   mean\n"
                          "  Utf8    Float64\n"
                          "  \"chr1\"  1\n"
                          "  \"chr2\"  0.5");
  cls.def(
         "__arrow_c_stream__",
         [](const PyTable& self, nb::handle requested_schema) {
           // The table's own schema and batches are passed, so the export holds the same batches
           // without copying them.
           return table_capsule(self.schema, self.batches, requested_schema);
         },
         "requested_schema"_a.none() = nb::none(), "Exports the table through the Arrow C stream interface.")
      .def("__len__", &num_rows)
      .def("__repr__", &table_repr)
      .def("__getitem__", &column, "name"_a,
           "__getitem__($self, name)\n\nThe column called `name`, as an array.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).keys[\"chrom\"]\n"
           "Array(Utf8, [\"chr1\", \"chr2\"])")
      .def_prop_ro("num_rows", &num_rows,
                   "The number of rows.\n\n"
                   "Examples\n"
                   "--------\n"
                   ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).keys.num_rows\n"
                   "2")
      .def_prop_ro("column_names", &column_names,
                   "The names of the columns, in order.\n\n"
                   "Examples\n"
                   "--------\n"
                   ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [0], [3]).mean().column_names\n"
                   "['chrom', 'mean']")
      .def("to_pylist", &rows,
           "to_pylist($self)\n\nThe rows as a list of dicts.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).max().to_pylist()\n"
           "[{'chrom': 'chr1', 'max': 1}, {'chrom': 'chr2', 'max': 1}]")
      .def("to_arrow", &to_arrow,
           "to_arrow($self)\n\nThe table as a pyarrow Table, without a copy.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [0], [3]).keys.to_arrow().num_columns\n"
           "1")
      .def(
          "to_pandas",
          [](nb::handle self) { return to_pandas(self, [&] { return one_batch(nb::cast<const PyTable&>(self)); }); },
          "to_pandas($self)\n\nThe table as a pandas DataFrame.\n\n"
          "Examples\n"
          "--------\n"
          ">>> sums = velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).sum()\n"
          ">>> sums.to_pandas()[\"sum\"].tolist()\n"
          "[3, 1]")
      .def("to_polars", &to_polars,
           "to_polars($self)\n\nThe table as a polars DataFrame.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 1], [3, 2]).keys.to_polars().shape\n"
           "(2, 1)");
  // Registers pickling, which the class docstring says travels through the Arrow buffers.
  bind_table_pickling(cls);
  cls.attr("__module__") = "velkar";
  // Setting __hash__ to None makes instances unhashable, so they cannot be used as dict keys or
  // set members.
  cls.attr("__hash__") = nb::none();
}

}  // namespace velkar_py
