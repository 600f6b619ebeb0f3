// RleBatch: per-key aggregation tables, the aggregation of many slices
// addressed by key, fixed-width bins and profiles over regions.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "columnar/slices/aggregation.hpp"
#include "columnar/slices/reduce.hpp"
#include "columnar/slices/slices.hpp"
#include "python/array_object.hpp"
#include "python/batch.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/keys.hpp"
#include "python/options.hpp"
#include "python/package_calls.hpp"
#include "python/table_object.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

// The key columns plus one column holding each key's reduction.
nb::object reduce(const PyRleBatch& self, velkar_arrow::Agg kind, std::int64_t ddof = 1) {
  // Returns one row per key. `ddof` is forwarded with every kind, but only the var and std
  // bindings set it, and the others pass the default of 1.
  return table_to_py(unwrap(unlocked([&] { return velkar_arrow::reduce(self.batch, {kind, ddof}); })));
}

// The aggregation, `ddof` and `q` are parsed together first, so an invalid combination raises
// before any keys or positions are converted.
nb::object slice_agg(const PyRleBatch& self, nb::handle keys, nb::handle starts, nb::handle ends,
                     const std::string& agg, std::int64_t ddof, nb::handle q) {
  const auto aggregation = parse_slice_agg(agg, ddof, q);
  // A single array-like stands for the key column of a one-column batch;
  // tables are matched by column name.
  const bool by_name = is_table_like(keys) || self.batch.key_schema()->num_fields() != 1;
  // Produces a key table with the batch's own key columns and types, so each row can be looked up
  // in the batch.
  auto key_table = unwrap(velkar_arrow::keys_like(self.batch.key_schema(), *keys_from_py(keys), by_name));
  const auto slice_starts = ints_from_py(starts, "starts");
  const auto slice_ends = ints_from_py(ends, "ends");
  // Entry k of the returned array is the reduction of slice k. The slices are reduced with the
  // lock released, and the engine's array is wrapped for Python.
  return wrap_array(unwrap(unlocked(
      [&] { return velkar_arrow::slice_agg(self.batch, *key_table, slice_starts, slice_ends, aggregation); })));
}

}  // namespace

void bind_batch_reduce(BatchClass& cls) {
  using velkar_arrow::Agg;
  // sum, mean, min and max each pass a fixed aggregation kind, while var and std expose `ddof`,
  // defaulting to 1. In the docstring examples, chr2 covered over [2, 4) reads as 0, 0, 1, 1 with
  // mean 0.5. That gives a variance of 0.25 with ddof=0, or 1/3 with the default ddof=1.
  cls.def(
         "sum", [](const PyRleBatch& self) { return reduce(self, Agg::Sum); },
         "sum($self)\n\nSum per key, as a table of the key columns plus `sum`. Sums are in\n"
         "the value type and wrap around as `Rle.sum` does.\n\n"
         "Examples\n"
         "--------\n"
         ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 2], [2, 4]).sum().to_pylist()\n"
         "[{'chrom': 'chr1', 'sum': 2}, {'chrom': 'chr2', 'sum': 2}]")
      .def(
          "mean", [](const PyRleBatch& self) { return reduce(self, Agg::Mean); },
          "mean($self)\n\nMean per key, as a table of the key columns plus `mean`.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 2], [2, 4]).mean().to_pylist()\n"
          "[{'chrom': 'chr1', 'mean': 1.0}, {'chrom': 'chr2', 'mean': 0.5}]")
      .def(
          "min", [](const PyRleBatch& self) { return reduce(self, Agg::Min); },
          "min($self)\n\nMinimum per key, as a table of the key columns plus `min`.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 2], [2, 4]).min().to_pylist()\n"
          "[{'chrom': 'chr1', 'min': 1}, {'chrom': 'chr2', 'min': 0}]")
      .def(
          "max", [](const PyRleBatch& self) { return reduce(self, Agg::Max); },
          "max($self)\n\nMaximum per key, as a table of the key columns plus `max`.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 2], [2, 4]).max().to_pylist()\n"
          "[{'chrom': 'chr1', 'max': 1}, {'chrom': 'chr2', 'max': 1}]")
      .def(
          "var", [](const PyRleBatch& self, std::int64_t ddof) { return reduce(self, Agg::Var, ddof); }, "ddof"_a = 1,
          "var($self, ddof=1)\n\nVariance per key, as a table of the key columns plus `var`.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 2], [2, 4]).var(ddof=0).to_pylist()\n"
          "[{'chrom': 'chr1', 'var': 0.0}, {'chrom': 'chr2', 'var': 0.25}]")
      .def(
          "std", [](const PyRleBatch& self, std::int64_t ddof) { return reduce(self, Agg::Std, ddof); }, "ddof"_a = 1,
          "std($self, ddof=1)\n\nStandard deviation per key, as a table of the key columns plus `std`.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 2], [2, 4]).std(ddof=0).to_pylist()\n"
          "[{'chrom': 'chr1', 'std': 0.0}, {'chrom': 'chr2', 'std': 0.5}]")
      .def("slice_agg", &slice_agg, "keys"_a.none(), "starts"_a.none(), "ends"_a.none(), "agg"_a = "mean", "ddof"_a = 1,
           "q"_a = nb::none(),
           "slice_agg($self, keys, starts, ends, agg=\"mean\", ddof=1, q=None)\n\n"
           "Reduces many slices without copying them, in parallel: entry k reduces\n"
           "positions starts[k]:ends[k] of the Rle for row k of `keys` (a table\n"
           "with the batch's key columns, or one array if there is one key\n"
           "column). A key not in the batch gives an empty slice (0 for sum and count,\n"
           "null for the others). `agg`, `ddof` and `q` are as in `Rle.slice_agg`.\n\n"
           ">>> batch = velkar.RleBatch.from_rles({\"chrom\": [\"chr1\"]}, [velkar.Rle([2, 2], [1.0, 4.0])])\n"
           ">>> batch.slice_agg([\"chr1\"], [0], [4], \"median\").to_pylist()\n"
           "[2.5]")
      .def(
          "bin",
          [](nb::handle self, nb::handle width, nb::handle agg, nb::handle q) {
            // Passes everything unchanged to velkar.bins.batch_bin, including `self` as a plain
            // handle. All arguments accept None, so checking happens in that Python function.
            return package_function("velkar.bins", "batch_bin")(self, width, agg, q);
          },
          "width"_a.none(), "agg"_a.none() = "mean", "q"_a.none() = nb::none(),
          "bin($self, width, agg=\"mean\", q=None)\n\n"
          "Every key's sequence aggregated over fixed-width bins up to its length (see\n"
          "`with_lengths` to bin up to chromosome ends): a pyarrow Table of the key columns,\n"
          "`start`, `end` and `value`, in key order then bin order. `agg` and `q` are as in\n"
          "`Rle.bin` (``\"sum\"`` adds in Int64, UInt64 or Float64, without wrapping around); all\n"
          "bins are aggregated in one parallel call.\n\n"
          ">>> import velkar\n"
          ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 2], [6, 4])\n"
          ">>> batch.bin(4, agg=\"max\").to_pylist()  # doctest: +NORMALIZE_WHITESPACE\n"
          "[{'chrom': 'chr1', 'start': 0, 'end': 4, 'value': 1},\n"
          " {'chrom': 'chr1', 'start': 4, 'end': 6, 'value': 1},\n"
          " {'chrom': 'chr2', 'start': 0, 'end': 4, 'value': 1}]")
      .def(
          "profile",
          [](nb::handle self, nb::handle regions, nb::handle bins, nb::handle agg, nb::handle strand, nb::handle q) {
            // Delegates unchanged to velkar.profile.batch_profile. In the documented bin formula,
            // a region [0, 6) with bins=4 gives the bins [0,1), [1,3), [3,4) and [4,6). A region
            // [0, 2) with bins=3 gives [0,0), [0,1) and [1,2), so its first bin is empty.
            return package_function("velkar.profile", "batch_profile")(self, regions, bins, agg, strand, q);
          },
          "regions"_a.none(), "bins"_a.none() = 100, "agg"_a.none() = "mean", "strand"_a.none() = nb::none(),
          "q"_a.none() = nb::none(),
          "profile($self, regions, bins=100, agg=\"mean\", strand=None, q=None)\n\n"
          "The batch aggregated over `bins` equal bins of every region: a 2-D Float64 numpy\n"
          "array with one row per region, in the order given, and one column per bin.\n\n"
          "`regions` is a table (dict of columns, pyarrow or velkar Table, pandas or polars frame)\n"
          "with the batch's key columns plus `start` and `end`. Bin ``i`` of a region covers\n"
          "``[start + (i * (end - start)) // bins, start + ((i + 1) * (end - start)) // bins)``,\n"
          "so a region shorter than `bins` has empty bins. `agg` and `q` are as in `slice_agg`,\n"
          "and a key the batch lacks reads as no values: a bin with nothing to aggregate is NaN\n"
          "for every aggregation but ``\"count\"``, which gives 0 (a ``\"sum\"`` over nothing is NaN\n"
          "here, where `slice_agg` gives 0). As in `bin`, ``\"sum\"`` adds in Int64, UInt64 or\n"
          "Float64, so it does not wrap around in a narrow value type.\n"
          "With `strand` naming a column of `regions`, rows whose value is ``\"-\"`` are reversed,\n"
          "so that every row reads 5' to 3'.\n\n"
          ">>> import velkar\n"
          ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr1\"]}, [0, 0], [6, 2])\n"
          ">>> regions = {\"chrom\": [\"chr1\", \"chr1\"], \"start\": [0, 0], \"end\": [6, 6],\n"
          "...            \"strand\": [\"+\", \"-\"]}\n"
          ">>> batch.profile(regions, bins=3, strand=\"strand\")\n"
          "array([[2., 1., 1.],\n"
          "       [1., 1., 2.]])\n"
          ">>> batch.profile(regions, bins=2, agg=\"max\")\n"
          "array([[2., 1.],\n"
          "       [2., 1.]])");
}

}  // namespace velkar_py
