// Rle reductions: whole-sequence sum, mean, var, std, min, max, and the
// aggregation of many slices at once.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "columnar/reduce.hpp"
#include "columnar/slices.hpp"
#include "python/array_object.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/options.hpp"
#include "python/rle.hpp"
#include "python/scalar.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

// The whole sequence reduced, as a Python value (None for a null result).
nb::object reduce(const PyRle& self, velkar_arrow::Agg kind, std::int64_t ddof = 1) {
  const velkar_arrow::Aggregation aggregation{kind, ddof};
  return value_to_py(unwrap(unlocked([&] { return velkar_arrow::reduce(self.rle, aggregation); })), 0);
}

nb::object slice_agg(const PyRle& self, nb::handle starts, nb::handle ends, const std::string& agg, std::int64_t ddof) {
  const auto aggregation = parse_slice_agg(agg, ddof);
  const auto slice_starts = ints_from_py(starts, "starts");
  const auto slice_ends = ints_from_py(ends, "ends");
  return wrap_array(
      unwrap(unlocked([&] { return velkar_arrow::slice_agg(self.rle, slice_starts, slice_ends, aggregation); })));
}

}  // namespace

void bind_rle_reduce(RleClass& cls) {
  using velkar_arrow::Agg;
  cls.def(
         "sum", [](const PyRle& self) { return reduce(self, Agg::Sum); }, "sum($self)\n\nThe sum over all positions.")
      .def(
          "mean", [](const PyRle& self) { return reduce(self, Agg::Mean); },
          "mean($self)\n\nThe mean over all positions, or None if empty.")
      .def(
          "var", [](const PyRle& self, std::int64_t ddof) { return reduce(self, Agg::Var, ddof); }, "ddof"_a = 1,
          "var($self, ddof=1)\n\n"
          "The variance over all positions with `ddof` delta degrees of freedom, or None\n"
          "when the length does not exceed `ddof`.")
      .def(
          "std", [](const PyRle& self, std::int64_t ddof) { return reduce(self, Agg::Std, ddof); }, "ddof"_a = 1,
          "std($self, ddof=1)\n\nThe standard deviation over all positions, or None like `var`.")
      .def(
          "min", [](const PyRle& self) { return reduce(self, Agg::Min); },
          "min($self)\n\nThe smallest value, ignoring NaN.")
      .def(
          "max", [](const PyRle& self) { return reduce(self, Agg::Max); },
          "max($self)\n\nThe largest value, ignoring NaN.")
      .def("slice_agg", &slice_agg, "starts"_a.none(), "ends"_a.none(), "agg"_a = "mean", "ddof"_a = 1,
           "slice_agg($self, starts, ends, agg=\"mean\", ddof=1)\n\n"
           "One aggregate per slice [starts[k], ends[k]): \"sum\", \"count\", \"mean\", \"var\",\n"
           "\"std\", \"min\" or \"max\" (var and std with `ddof`). Nulls are skipped; ends past the\n"
           "sequence are clamped. Runs in parallel with the interpreter lock released.");
}

}  // namespace velkar_py
