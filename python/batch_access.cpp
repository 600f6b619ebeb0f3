// RleBatch: keys, item access and lookup, repr, the run table exports, and
// the bedGraph and bigWig writers.
#include <nanobind/stl/string.h>

#include "columnar/errors/verbatim.hpp"
#include "columnar/rle/run_table.hpp"
#include "columnar/types/cast.hpp"
#include "columnar/types/type_name.hpp"
#include "core/text.hpp"
#include "python/batch.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/format.hpp"
#include "python/frames.hpp"
#include "python/package_calls.hpp"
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
  // One entry per key column, in column order, so a single-column key still comes back as a
  // 1-tuple such as ('chr1',).
  const auto& keys = *batch.keys();
  nb::list parts;
  for (const auto& column : keys.columns()) parts.append(value_to_py(column, static_cast<std::int64_t>(i)));
  return nb::tuple(parts);
}

std::string batch_repr(const ArrowRleBatch& batch) {
  // Only the first five keys are listed; the rest are counted on a last line. For example, 8 keys
  // give 5 key lines and then "... and 3 more".
  constexpr std::size_t kShown = 5;
  std::string out = velkar::concat("RleBatch(keys=", batch.num_keys(), ", runs=", batch.num_runs(),
                                   ", dtype=", velkar_arrow::type_name(*batch.data_type()), ")");
  for (std::size_t i = 0; i < std::min(kShown, batch.num_keys()); ++i) {
    // Python's repr of the tuple is used, so string parts appear quoted.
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
  // PyLong_AsLongLongAndOverflow reports values beyond long long through overflow instead of
  // raising. It returns -1 with an error set only on a real failure, which is re-raised.
  const long long given = PyLong_AsLongLongAndOverflow(position.ptr(), &overflow);
  if (given == -1 && PyErr_Occurred()) throw nb::python_error();
  // Negative positions count from the end, as in Python. With 3 keys, -1 becomes 2, and -4 becomes
  // -1, which is out of range.
  const std::int64_t adjusted = given < 0 ? given + n : given;
  // An overflowing position is reported as an IndexError, like any other out-of-range position,
  // not as an OverflowError.
  if (overflow != 0 || adjusted < 0 || adjusted >= n) {
    PyErr_SetString(PyExc_IndexError,
                    velkar::concat("position ", nb::str(position).c_str(), " out of range for ", n, " keys").c_str());
    throw nb::python_error();
  }
  return wrap_rle(self.batch.rle_at(static_cast<std::size_t>(adjusted)));
}

nb::object get(const PyRleBatch& self, nb::handle key) {
  const auto& schema = self.batch.key_schema();
  // Any tuple is taken as the parts of the key; any other value becomes a one-part key. A batch
  // whose single key column holds tuples would therefore need its key wrapped in another tuple.
  nb::tuple parts = PyTuple_Check(key.ptr()) ? nb::borrow<nb::tuple>(key) : nb::make_tuple(key);
  // The part count must equal the number of key columns before any part is converted.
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
    // The part's inferred type is checked against the key column first, and any error is raised
    // before casting.
    unwrap(velkar_arrow::check_key_type(*field, part->type()));
    // Exactly: a part the column's type cannot hold must not turn into a
    // null (and find the null key) or a truncated number.
    columns.push_back(unwrap(velkar_arrow::cast_exact(part, field->type())));
    // A null part in a non-nullable key column is refused, with the column named in the message.
    if (!field->nullable() && columns.back()->null_count() > 0) {
      check(velkar_arrow::verbatim_error(
          arrow::StatusCode::Invalid,
          velkar::concat("key column ", field->name(), " is not nullable but would hold nulls")));
    }
  }
  // The parts form a one-row record batch with the key schema. Validate catches columns whose
  // types or lengths disagree with it before the lookup.
  auto one_row = arrow::RecordBatch::Make(schema, 1, std::move(columns));
  check(one_row->Validate());
  // The lookup runs with the lock released and gives one optional position per row; an empty one
  // means the key is absent, and get returns None.
  auto found = unwrap(unlocked([&] { return self.batch.positions(*one_row); }));
  if (!found.front()) return nb::none();
  return wrap_rle(self.batch.rle_at(*found.front()));
}

nb::list items(const PyRleBatch& self) {
  nb::list out;
  // All pairs are built at once, in key order, each Rle wrapped anew.
  for (std::size_t i = 0; i < self.batch.num_keys(); ++i) {
    out.append(nb::make_tuple(key_tuple(self.batch, i), wrap_rle(self.batch.rle_at(i))));
  }
  return out;
}

nb::capsule stream(const PyRleBatch& self, nb::handle requested_schema) {
  // Under the Arrow PyCapsule protocol, requested_schema is None or a capsule; anything else is
  // rejected before any work is done.
  if (!requested_schema.is_none() && !PyCapsule_CheckExact(requested_schema.ptr())) {
    throw nb::type_error("__arrow_c_stream__(): requested_schema must be None or a PyCapsule");
  }
  // The run table holds every run of every key as rows, with the key columns and then start, end
  // and value. It is built without the lock, and the stream carries that one table.
  auto table = unwrap(unlocked([&] { return velkar_arrow::run_table(self.batch); }));
  return table_capsule(table->schema(), {table}, requested_schema);
}

nb::object batch_to_pandas(nb::handle self) {
  // The run table is built inside the callback handed to to_pandas, which casts self back to the
  // batch there. The build runs with the lock released.
  return to_pandas(self, [&] {
    const auto& batch = nb::cast<const PyRleBatch&>(self).batch;
    return unwrap(unlocked([&] { return velkar_arrow::run_table(batch); }));
  });
}

}  // namespace

void bind_batch_access(BatchClass& cls) {
  // The key table is converted by table_to_py each time the property is read.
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
             // Raising here makes `if batch:` an error instead of a silent emptiness test.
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
           "__arrow_c_stream__($self, requested_schema=None)\n\nExports the run table as an Arrow stream.")
      .def(
          "to_bedgraph",
          [](nb::handle self, nb::handle path, nb::handle skip_zeros) {
            // Writing is left to save_bedgraph of velkar.bedgraph. Only self, path and skip_zeros
            // are forwarded, so the checks of the batch and path happen there.
            return package_function("velkar.bedgraph", "save_bedgraph")(self, path, "skip_zeros"_a = skip_zeros);
          },
          "path"_a.none(), nb::kw_only(), "skip_zeros"_a.none() = true,
          "to_bedgraph($self, path, *, skip_zeros=True)\n\n"
          "Writes the batch as a bedGraph file: one ``chrom start end value`` line per run.\n\n"
          "The batch must have one key column, the chromosome; collapse the others first (for\n"
          "example ``batch.collapse(keep=[\"chrom\"])`` to add up the strands). Records are sorted\n"
          "by chromosome name (byte order) then start, as genome browsers and bedGraphToBigWig\n"
          "require. Null runs are not written (the format has no null); with `skip_zeros` (the\n"
          "default, as ``bedtools genomecov -bg``) neither are runs whose value is 0. Integers are\n"
          "written as such, booleans as 1 and 0, floats as the shortest text that reads back to\n"
          "the same value, with ``.0`` on integral ones (so `read_bedgraph` gives Float64 back).\n"
          "A path ending in ``.gz`` is compressed as BGZF: gzip members of 64 KiB, compressed in\n"
          "parallel, which any gzip reader reads and ``tabix`` can index. The file is written\n"
          "beside `path` under a temporary name and renamed when complete: a failure leaves no\n"
          "partial file.\n\n"
          ">>> import pathlib, tempfile, velkar\n"
          ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr1\"]}, [0, 5], [10, 15])\n"
          ">>> path = pathlib.Path(tempfile.mkdtemp()) / \"coverage.bedgraph\"\n"
          ">>> batch.to_bedgraph(path)\n"
          ">>> path.read_text().splitlines()\n"
          "['chr1\\t0\\t5\\t1', 'chr1\\t5\\t10\\t2', 'chr1\\t10\\t15\\t1']")
      .def(
          "to_bigwig",
          [](nb::handle self, nb::handle path, nb::handle lengths, nb::handle skip_zeros, nb::handle zoom_levels,
             nb::handle compression) {
            // Forwards to save_bigwig of velkar.bigwig. lengths stays None when not given, and
            // choosing the batch's own lengths is left to that function.
            return package_function("velkar.bigwig", "save_bigwig")(self, path, lengths, "skip_zeros"_a = skip_zeros,
                                                                    "zoom_levels"_a = zoom_levels,
                                                                    "compression"_a = compression);
          },
          "path"_a.none(), "lengths"_a.none() = nb::none(), nb::kw_only(), "skip_zeros"_a.none() = true,
          "zoom_levels"_a.none() = 10, "compression"_a.none() = 1,
          "to_bigwig($self, path, lengths=None, *, skip_zeros=True, zoom_levels=10, compression=1)\n\n"
          "Writes the batch as a bigWig file, with zoom levels, through velkar's own writer.\n\n"
          "The batch must have one key column, the chromosome (collapse the others first).\n"
          "`lengths` gives the chromosome sizes of the header, as a dict ``{chrom: length}`` or a\n"
          "table such as `read_chrom_sizes` gives; by default the batch's own `lengths()`. Every\n"
          "chromosome listed goes into the header, also those without a track; a track longer\n"
          "than its chromosome, or on one that is not listed, is a ValueError.\n\n"
          "bigWig stores values as 32-bit floats: values are converted to Float32 (integers past\n"
          "2**24 and Float64 values lose precision; booleans become 1 and 0), so a Float32 track\n"
          "reads back exactly. Null runs are not written; with `skip_zeros` (the default)\n"
          "neither are runs whose value is 0, which `read_bigwig` gives back as 0. Neighbouring\n"
          "runs whose Float32 values are equal are written as one record.\n\n"
          "The records go into blocks of 1024, deflated (zlib streams, by libdeflate) at level\n"
          "`compression` (1 by default: the fastest, and as small as zlib's default level; 9 is\n"
          "smallest and slowest; 0 stores blocks uncompressed), encoded and compressed in\n"
          "parallel with the interpreter lock released.\n"
          "At most `zoom_levels` zoom levels (0 for none) of summaries are built from the runs,\n"
          "with the bin sizes UCSC's bedGraphToBigWig chooses, so genome browsers show the same\n"
          "summaries.\n\n"
          "The file is written beside `path` under a temporary name and renamed when complete:\n"
          "a failure (a full disk is an OSError) leaves no partial file.\n\n"
          ">>> import pathlib, tempfile, velkar\n"
          ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [2], [5], lengths={\"chr1\": 10})\n"
          ">>> path = pathlib.Path(tempfile.mkdtemp()) / \"coverage.bw\"\n"
          ">>> batch.to_bigwig(path)\n"
          ">>> velkar.read_bigwig(path).get(\"chr1\").values.to_pylist()\n"
          "[0.0, 1.0, 0.0]");
}

}  // namespace velkar_py
