// Rle transforms: shift, reverse, null filling and true ranges.
#include "columnar/ranges.hpp"
#include "columnar/transform.hpp"
#include "python/array_object.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/rle.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

void bind_rle_transform(RleClass& cls) {
  cls.def(
         "shift",
         [](const PyRle& self, std::int64_t distance, nb::handle fill) {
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
            auto [starts, ends] = unwrap(unlocked([&] {
              return velkar_arrow::ranges(self.rle, {min_length, max_gap});
            }));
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
}

}  // namespace velkar_py
