// Rle transforms: shift, reverse, null filling and true ranges.
#include "columnar/transform.hpp"
#include "python/array_object.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/rle.hpp"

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
         "false for booleans and null otherwise; None, null.")
      .def("reverse", [](const PyRle& self) { return rle_or_raise(velkar_arrow::reversed(self.rle)); },
           "reverse($self)\n\nThe sequence back to front.")
      .def(
          "fill_null",
          [](const PyRle& self, nb::handle value) {
            auto replacement = fill_value(value, self.rle.data_type());
            return rle_or_raise(velkar_arrow::fill_null(self.rle, replacement));
          },
          "value"_a.none(), "fill_null($self, value)\n\nReplaces nulls with `value`.")
      .def(
          "ranges",
          [](const PyRle& self) {
            auto [starts, ends] = unwrap(velkar_arrow::true_ranges(self.rle));
            return nb::make_tuple(int64_array(std::move(starts)), int64_array(std::move(ends)));
          },
          "ranges($self)\n\n"
          "The maximal position ranges where a Boolean sequence is true (nulls count as\n"
          "false), as (starts, ends).");
}

}  // namespace velkar_py
