// Rle transforms: shift, reverse, null filling, true ranges and running windows.
#include <nanobind/stl/string_view.h>

#include "columnar/transform/ranges.hpp"
#include "columnar/transform/running.hpp"
#include "columnar/transform/transform.hpp"
#include "python/array_object.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/options.hpp"
#include "python/rle.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

// What every running window shares, in their docstrings.
#define RUNNING_RULES                                                                    \
  "\n\n"                                                                                 \
  "With endrule=\"drop\", output j is the window of positions j .. j + k - 1 (length\n"  \
  "n - k + 1, empty when n < k). With \"constant\", k must be odd, output i is the\n"    \
  "window centred on i, and the first and last k // 2 positions repeat the first and\n"  \
  "last full window (length n; all null when n < k). Nulls are skipped; a window with\n" \
  "no value is null. Numbers and Booleans (as 0 and 1). The window slides over the\n"    \
  "runs, so the time follows the runs and the output runs, never the positions; the\n"   \
  "result is merged.\n\n"

// Stat is a template parameter, so each bound method is its own instantiation. k and endrule go
// through parse_window before the engine runs inside unlocked.
template <velkar_arrow::RunningStat Stat>
nb::object running(const PyRle& self, nb::handle k, std::string_view endrule) {
  // Rle([3, 3], [1, 4]).runsum(3) with endrule drop has n = 6 and 6 - 3 + 1 = 4 windows: 1+1+1 =
  // 3, 1+1+4 = 6, 1+4+4 = 9 and 4+4+4 = 12.
  const velkar_arrow::RunningWindow window{Stat, parse_window(k, endrule)};
  return rle_or_raise(unlocked([&] { return velkar_arrow::running(self.rle, window); }));
}

}  // namespace

// Registers shift, reverse, fill_null, ranges and the running windows on the class handed over by
// bind_rle.
void bind_rle_transform(RleClass& cls) {
  cls.def(
         "shift",
         [](const PyRle& self, std::int64_t distance, nb::handle fill) {
           // The default is Ellipsis rather than None, so FillArg::from_py can tell an omitted
           // fill from an explicit None; fill_array then produces a value of the Rle's own type.
           // Shifting [1, 1, 5, 5, 5] by 2 fills positions 0 and 1 and drops the last two values,
           // giving [0, 0, 1, 1, 5].
           auto value = fill_array(FillArg::from_py(fill), self.rle.data_type());
           return rle_or_raise(velkar_arrow::shift(self.rle, distance, value));
         },
         "distance"_a, "fill"_a.none() = nb::ellipsis(),
         nb::sig("def shift(self, distance: int, fill: object = ...) -> Rle"),
         "shift($self, distance, fill=...)\n\n"
         "Moves the values `distance` positions to the right (left when negative),\n"
         "keeping the length. Vacated positions get `fill`: omitted, 0 for numbers,\n"
         "false for booleans and null otherwise; None, null.\n\n"
         "Examples\n"
         "--------\n"
         ">>> velkar.Rle([2, 3], [1, 5]).shift(2).to_dense().to_pylist()\n"
         "[0, 0, 1, 1, 5]")
      .def(
          "reverse", [](const PyRle& self) { return rle_or_raise(velkar_arrow::reversed(self.rle)); },
          "reverse($self)\n\nThe sequence back to front.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 3], [1, 5]).reverse().to_dense().to_pylist()\n"
          "[5, 5, 5, 1, 1]")
      .def(
          "fill_null",
          [](const PyRle& self, nb::handle value) {
            // The replacement is converted to the sequence's value type before filling. None is
            // accepted by the argument and handed to fill_value as well.
            auto replacement = fill_value(value, self.rle.data_type());
            return rle_or_raise(velkar_arrow::fill_null(self.rle, replacement));
          },
          "value"_a.none(),
          "fill_null($self, value)\n\nReplaces nulls with `value`.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 3], [None, 5.0]).fill_null(0.0).to_dense().to_pylist()\n"
          "[0.0, 0.0, 5.0, 5.0, 5.0]")
      .def(
          "ranges",
          [](const PyRle& self, std::int64_t min_length, std::int64_t max_gap) {
            // On runs [2, 1, 3, 4, 1] of [True, False, True, False, True], the true ranges are [0,
            // 2), [3, 6) and [10, 11). With max_gap 1, the first two ranges, one false position
            // apart, join into [0, 6); min_length 2 then drops [10, 11), leaving starts [0] and
            // ends [6].
            auto [starts, ends] =
                unwrap(unlocked([&] { return velkar_arrow::ranges(self.rle, {min_length, max_gap}); }));
            // Starts and ends leave as two separate Int64 arrays of equal length, with exclusive
            // ends.
            return nb::make_tuple(int64_array(std::move(starts)), int64_array(std::move(ends)));
          },
          "min_length"_a = 0, "max_gap"_a = 0,
          "ranges($self, min_length=0, max_gap=0)\n\n"
          "The maximal position ranges where a Boolean sequence is true (nulls count as\n"
          "false), as (starts, ends). Ranges separated by at most `max_gap` false\n"
          "positions join into one; then ranges shorter than `min_length` are dropped\n"
          "(joining first, so short pieces close together survive as one range).\n\n"
          "    >>> flags = Rle([2, 1, 3, 4, 1], [True, False, True, False, True])\n"
          "    >>> [a.to_pylist() for a in flags.ranges()]\n"
          "    [[0, 3, 10], [2, 6, 11]]\n"
          "    >>> [a.to_pylist() for a in flags.ranges(min_length=2, max_gap=1)]\n"
          "    [[0], [6]]");
  using velkar_arrow::RunningStat;
  // Each explicit signature shows k as int and endrule with its default, instead of the handle and
  // string_view parameter types of the template. With endrule constant, runmean(3) on Rle([3, 3],
  // [1.0, 4.0]) has centred means 1, 2, 3 and 4 at positions 1 to 4. Positions 0 and 5 repeat the
  // first and last of these, giving [1, 1, 2, 3, 4, 4], which is runs [2, 1, 1, 2]. runmin(2) over
  // [1, 1, 5, 2, 2, 2] gives 1, 1, 2, 2, 2, which merges to the values [1, 2].
  cls.def("runsum", &running<RunningStat::Sum>, "k"_a, "endrule"_a = "drop",
          nb::sig("def runsum(self, k: int, endrule: str = 'drop') -> Rle"),
          "runsum($self, k, endrule=\"drop\")\n\n"
          "The sum of every window of `k` positions, as an Rle: Int64 for signed integers\n"
          "and Booleans, UInt64 for unsigned integers (wrapping on overflow as numpy's\n"
          "integer sums do), Float64 for floats (NaN, or both infinities, give NaN)." RUNNING_RULES
          "    >>> Rle([3, 3], [1, 4]).runsum(3).values.to_pylist()\n"
          "    [3, 6, 9, 12]")
      .def("runmean", &running<RunningStat::Mean>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runmean(self, k: int, endrule: str = 'drop') -> Rle"),
           "runmean($self, k, endrule=\"drop\")\n\n"
           "The mean of every window of `k` positions, as a Float64 Rle (NaN, or both\n"
           "infinities, give NaN)." RUNNING_RULES
           "    >>> Rle([3, 3], [1.0, 4.0]).runmean(3).values.to_pylist()\n"
           "    [1.0, 2.0, 3.0, 4.0]\n"
           "    >>> smooth = Rle([3, 3], [1.0, 4.0]).runmean(3, endrule=\"constant\")\n"
           "    >>> smooth.runs.to_pylist(), smooth.values.to_pylist()\n"
           "    ([2, 1, 1, 2], [1.0, 2.0, 3.0, 4.0])")
      .def("runmax", &running<RunningStat::Max>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runmax(self, k: int, endrule: str = 'drop') -> Rle"),
           "runmax($self, k, endrule=\"drop\")\n\n"
           "The greatest value of every window of `k` positions, as an Rle of the value\n"
           "type. NaN is ignored, as in `max`." RUNNING_RULES
           "    >>> Rle([2, 1, 3], [1, 5, 2]).runmax(2).values.to_pylist()\n"
           "    [1, 5, 2]")
      .def("runmin", &running<RunningStat::Min>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runmin(self, k: int, endrule: str = 'drop') -> Rle"),
           "runmin($self, k, endrule=\"drop\")\n\n"
           "The smallest value of every window of `k` positions, as an Rle of the value\n"
           "type. NaN is ignored, as in `min`." RUNNING_RULES
           "    >>> Rle([2, 1, 3], [1, 5, 2]).runmin(2).values.to_pylist()\n"
           "    [1, 2]")
      .def("runmedian", &running<RunningStat::Median>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runmedian(self, k: int, endrule: str = 'drop') -> Rle"),
           "runmedian($self, k, endrule=\"drop\")\n\n"
           "The median of every window of `k` positions, as a Float64 Rle: numpy's\n"
           "`np.median`, the mean of the two middle values of an even count, NaN when the\n"
           "window holds a NaN. Costs O((r + m) log r) for r runs and m output runs." RUNNING_RULES
           "    >>> Rle([2, 1, 3], [1, 5, 2]).runmedian(3).values.to_pylist()\n"
           "    [1.0, 2.0]");
}

}  // namespace velkar_py
