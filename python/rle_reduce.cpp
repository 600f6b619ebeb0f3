// Rle reductions: whole-sequence sum, mean, var, std, min, max, the
// aggregation of many slices at once, and fixed-width bins.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "columnar/slices/reduce.hpp"
#include "columnar/slices/slices.hpp"
#include "python/array_object.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/options.hpp"
#include "python/package_calls.hpp"
#include "python/rle.hpp"
#include "python/scalar.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

// The whole sequence reduced, as a Python value (None for a null result).
nb::object reduce(const PyRle& self, velkar_arrow::Agg kind, std::int64_t ddof = 1, double q = 0.5) {
  // ddof is read only for Var and Std, and q only for Quantile; the defaults fill the fields that
  // the other kinds ignore.
  const velkar_arrow::Aggregation aggregation{kind, ddof, q};
  // The engine returns an array, and element 0 of it is converted to the Python value.
  return value_to_py(unwrap(unlocked([&] { return velkar_arrow::reduce(self.rle, aggregation); })), 0);
}

// Every input is parsed before the engine runs: the aggregation name with its ddof and q first,
// then the slice bounds. A bad name therefore raises before either list is converted.
nb::object slice_agg(const PyRle& self, nb::handle starts, nb::handle ends, const std::string& agg, std::int64_t ddof,
                     nb::handle q) {
  // q arrives as the raw handle, so the rule that quantile needs q and the other aggregations
  // refuse it is settled inside parse_slice_agg.
  const auto aggregation = parse_slice_agg(agg, ddof, q);
  const auto slice_starts = ints_from_py(starts, "starts");
  const auto slice_ends = ints_from_py(ends, "ends");
  // Returns one output element per slice. On Rle([2, 2, 4], [1.0, 4.0, 2.0]), slice [0, 4) holds
  // 1, 1, 4, 4 with median 2.5, and [4, 8) holds four 2s with median 2.0.
  return wrap_array(
      unwrap(unlocked([&] { return velkar_arrow::slice_agg(self.rle, slice_starts, slice_ends, aggregation); })));
}

}  // namespace

// Registers the reductions on the class handed over by bind_rle. The whole-sequence methods all
// route through reduce.
void bind_rle_reduce(RleClass& cls) {
  using velkar_arrow::Agg;
  // Each method fixes one Agg kind. sum of Rle([2, 3], [1, 5]) is 2*1 + 3*5 = 17. Four Int8 values
  // of 100 add to 400, which wraps to 400 - 512 = -112.
  cls.def(
         "sum", [](const PyRle& self) { return reduce(self, Agg::Sum); },
         "sum($self)\n\nThe sum over all positions, in the value type: an integer sum wraps\n"
         "around when it leaves the type's range (numpy adds narrower integers in 64 bits),\n"
         "so cast first when it may not fit. 0 for an empty sequence.\n\n"
         "Examples\n"
         "--------\n"
         ">>> velkar.Rle([2, 3], [1, 5]).sum()\n"
         "17\n"
         ">>> velkar.Rle([4], [100]).cast(\"Int8\").sum()\n"
         "-112")
      .def(
          "mean", [](const PyRle& self) { return reduce(self, Agg::Mean); },
          "mean($self)\n\nThe mean over all positions, or None if empty.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 2], [1.0, 5.0]).mean()\n"
          "3.0")
      .def(
          "var", [](const PyRle& self, std::int64_t ddof) { return reduce(self, Agg::Var, ddof); }, "ddof"_a = 1,
          "var($self, ddof=1)\n\n"
          "The variance over all positions with `ddof` delta degrees of freedom, or None\n"
          "when the length does not exceed `ddof`.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 2], [1.0, 5.0]).var(ddof=0)\n"
          "4.0")
      .def(
          "std", [](const PyRle& self, std::int64_t ddof) { return reduce(self, Agg::Std, ddof); }, "ddof"_a = 1,
          "std($self, ddof=1)\n\nThe standard deviation over all positions, or None like `var`.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 2], [1.0, 5.0]).std(ddof=0)\n"
          "2.0")
      .def(
          "min", [](const PyRle& self) { return reduce(self, Agg::Min); },
          "min($self)\n\nThe smallest value, ignoring NaN.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 1, 2], [4.0, float(\"nan\"), 3.0]).min()\n"
          "3.0")
      .def(
          "max", [](const PyRle& self) { return reduce(self, Agg::Max); },
          "max($self)\n\nThe largest value, ignoring NaN.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 1, 2], [4.0, float(\"nan\"), 3.0]).max()\n"
          "4.0")
      .def(
          "median", [](const PyRle& self) { return reduce(self, Agg::Median); },
          "median($self)\n\n"
          "The median over all positions (numpy's `np.median`: NaN if a value is NaN),\n"
          "or None if empty.\n\n"
          ">>> velkar.Rle([3, 1], [1.0, 5.0]).median()\n"
          "1.0")
      .def(
          "quantile",
          [](const PyRle& self, nb::handle q) {
            // quantile_from_py yields no value for None, which the none() argument lets through,
            // so q=None reaches the TypeError below. Any number goes on through parse_quantile
            // before use.
            const std::optional<double> value = quantile_from_py(q);
            if (!value) throw nb::type_error("q must be a number in [0, 1], got NoneType");
            // ddof is passed as 1 only to fill the field. On runs [3, 1] with values [1.0, 5.0], q
            // = 0.75 puts the linear index at 0.75 * 3 = 2.25 among the positions 1, 1, 1, 5, so
            // the result is 1 + 0.25 * 4 = 2.0.
            return reduce(self, Agg::Quantile, 1, parse_quantile(*value));
          },
          "q"_a.none(),
          "quantile($self, q)\n\n"
          "The `q` quantile (0 <= q <= 1) over all positions, with numpy's default linear\n"
          "interpolation (`np.quantile`: NaN if a value is NaN), or None if empty. Sorts the\n"
          "runs, never the positions.\n\n"
          ">>> velkar.Rle([3, 1], [1.0, 5.0]).quantile(1 / 3)\n"
          "1.0\n"
          ">>> velkar.Rle([3, 1], [1.0, 5.0]).quantile(0.75)\n"
          "2.0")
      .def("slice_agg", &slice_agg, "starts"_a.none(), "ends"_a.none(), "agg"_a = "mean", "ddof"_a = 1,
           "q"_a = nb::none(),
           "slice_agg($self, starts, ends, agg=\"mean\", ddof=1, q=None)\n\n"
           "One aggregate per slice [starts[k], ends[k]): \"sum\", \"count\", \"mean\", \"var\",\n"
           "\"std\", \"min\", \"max\", \"median\" or \"quantile\" (var and std with `ddof`;\n"
           "quantile with `q` in [0, 1], required there and refused elsewhere). Nulls are\n"
           "skipped; ends past the sequence are clamped. A slice without a value gives 0\n"
           "for sum and count, null for the others. Sums are in the value type and wrap\n"
           "around as `sum` does (Rle.bin's sums do not). Median and quantile are Float64\n"
           "with numpy's linear interpolation, NaN when the slice holds a NaN (as\n"
           "`np.quantile`), and cost O(r log r) for r runs in the slice. Runs in parallel\n"
           "with the interpreter lock released.\n\n"
           ">>> rle = velkar.Rle([2, 2, 4], [1.0, 4.0, 2.0])\n"
           ">>> rle.slice_agg([0, 2], [4, 8], \"quantile\", q=0.5).to_pylist()\n"
           "[2.5, 2.0]")
      .def(
          "bin",
          [](nb::handle self, nb::handle width, nb::handle agg, nb::handle q) {
            // Binning is done in Python: the function rle_bin of velkar.bins is looked up on each
            // call and receives self, width, agg and q unchanged. With width 4 on length 10 the
            // bins are [0, 4), [4, 8) and [8, 10).
            return package_function("velkar.bins", "rle_bin")(self, width, agg, q);
          },
          "width"_a.none(), "agg"_a.none() = "mean", "q"_a.none() = nb::none(),
          "bin($self, width, agg=\"mean\", q=None)\n\n"
          "The sequence aggregated over fixed-width bins: a pyarrow Table with columns `start`,\n"
          "`end` and `value`, one row per bin ``[k * width, min((k + 1) * width, len(self)))``\n"
          "(the last bin is shorter when the length is not a multiple of `width`). `agg` and `q`\n"
          "are as in `slice_agg`: nulls are skipped, and a bin with nothing to aggregate gives 0\n"
          "for ``\"sum\"`` and ``\"count\"``, null for the others. Unlike `slice_agg`, ``\"sum\"`` adds\n"
          "in the 64-bit type of the values' kind, so it does not wrap around: Int64 for signed\n"
          "integers and Booleans, UInt64 for unsigned ones (both as numpy's sums), Float64 for\n"
          "floats.\n\n"
          ">>> import velkar\n"
          ">>> velkar.Rle([4, 6], [1.0, 3.0]).bin(4).to_pylist()  # doctest: +NORMALIZE_WHITESPACE\n"
          "[{'start': 0, 'end': 4, 'value': 1.0}, {'start': 4, 'end': 8, 'value': 3.0},\n"
          " {'start': 8, 'end': 10, 'value': 3.0}]\n"
          ">>> import pyarrow as pa\n"
          ">>> velkar.Rle([4], pa.array([100], pa.int8())).bin(4, agg=\"sum\").to_pylist()\n"
          "[{'start': 0, 'end': 4, 'value': 400}]");
}

}  // namespace velkar_py
