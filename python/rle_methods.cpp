// Rle methods: user callbacks over run values or plan segments, plans,
// merging and equality.
#include <nanobind/stl/string.h>

#include "columnar/combine/combine.hpp"
#include "columnar/rle/merge.hpp"
#include "core/plan.hpp"
#include "python/array_object.hpp"
#include "python/backend.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/options.hpp"
#include "python/rle.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;
using velkar_arrow::ArrayPtr;
using velkar_arrow::ArrowRle;

namespace {

// The backend name is checked before func runs, so a bad name raises without calling it.
// map_values hands the values array to the lambda, which calls func through call_python in the
// chosen backend's form.
nb::object map(const PyRle& self, nb::handle func, const std::string& backend) {
  const Backend chosen = parse_backend(backend);
  // Not wrapped in unlocked, unlike the engine-only calls, because the callback runs Python code
  // and needs the interpreter lock.
  return rle_or_raise(
      velkar_arrow::map_values(self.rle, [&](const ArrayPtr& values) { return call_python(func, chosen, {values}); }));
}

nb::object zip_with(const PyRle& self, const PyRle& other, nb::handle func, nb::handle fill_self, nb::handle fill_other,
                    bool merge, const std::string& backend) {
  const Backend chosen = parse_backend(backend);
  // Each fill is converted to its own side's value type. None becomes a null pointer, meaning that
  // side is not padded.
  ArrayPtr self_fill = fill_self.is_none() ? nullptr : fill_value(fill_self, self.rle.data_type());
  ArrayPtr other_fill = fill_other.is_none() ? nullptr : fill_value(fill_other, other.rle.data_type());
  // zip_with_raw lines up the two sides' runs and calls func with both sides' segment values,
  // leaving neighbouring equal results unmerged.
  auto raw = velkar_arrow::zip_with_raw(
      self.rle, other.rle, self_fill, other_fill,
      [&](const ArrayPtr& a, const ArrayPtr& b) { return call_python(func, chosen, {a, b}); });
  // A failed result, or any result with merge=False, goes out unchanged; only a successful result
  // is merged. With a func that returns 0 everywhere on the docstring's a and b, merge=True gives
  // one run of 5, while merge=False keeps three runs of 2, 2 and 1.
  if (!raw || !merge) return rle_or_raise(std::move(raw));
  return rle_or_raise(velkar_arrow::merge(std::move(*raw)));
}

nb::object merge(const PyRle& self, nb::handle mask, const std::string& keep) {
  // keep is parsed before the mask is looked at, so an invalid keep raises even when no mask is
  // given and keep would go unused.
  const bool keep_first = parse_keep_first(keep);
  if (mask.is_none()) return rle_or_raise(velkar_arrow::merge(self.rle));
  // bits[j] concerns the pair of runs j and j + 1.
  auto bits = bools_from_py(mask);
  return rle_or_raise(
      velkar_arrow::merge_mask(self.rle, bits, keep_first ? velkar_arrow::Keep::First : velkar_arrow::Keep::Last));
}

nb::tuple plan(const PyRle& self, const PyRle& other) {
  // Segment ends are the union of both sides' run ends: [2, 5] and [4, 5] give [2, 4, 5]. idx_self
  // [0, 1, 1] and idx_other [0, 0, 1] name the run each segment falls in.
  velkar::Plan plan = velkar_arrow::plan_with(self.rle, other.rle);
  return nb::make_tuple(int64_array(std::move(plan.ends)), indices_to_py(std::move(plan.idx_self)),
                        indices_to_py(std::move(plan.idx_other)));
}

nb::tuple merge_plan(const PyRle& self, nb::handle mask) {
  auto bits = bools_from_py(mask);
  // Works on the run ends alone, since grouping ignores the values. Ends [1, 3, 5] with mask
  // [True, False] join runs 0 and 1, giving ends [3, 5] and offsets [0, 2, 3]; unwrap raises the
  // engine's error instead of returning a plan.
  velkar::MergePlan plan = unwrap(velkar::merge_plan(self.rle.ends(), bits));
  return nb::make_tuple(int64_array(std::move(plan.ends)), indices_to_py(std::move(plan.offsets)));
}

}  // namespace

// Registers the callback, plan, merge and equality methods on the class handed over by bind_rle.
void bind_rle_methods(RleClass& cls) {
  cls.def("map", &map, "func"_a, "backend"_a = "arrow",
          "map($self, func, backend=\"arrow\")\n\n"
          "Applies `func` to the run values (one per run, in the backend's form:\n"
          "\"arrow\", \"pyarrow\", \"polars\" or \"numpy\"); it must return one value per run.\n"
          "Runs that become identical merge.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([2, 3], [1, 5]).map(lambda v: v * 2, backend=\"numpy\").values.to_pylist()\n"
          "[2, 10]")
      .def("zip_with", &zip_with, "other"_a, "func"_a, "fill_self"_a.none() = nb::none(),
           "fill_other"_a.none() = nb::none(), "merge"_a = true, "backend"_a = "arrow",
           "zip_with($self, other, func, fill_self=None, fill_other=None, merge=True, backend=\"arrow\")\n\n"
           "Combines two sequences segment by segment: `func` receives both sides' values\n"
           "on every segment where their runs line up and returns one value per segment.\n"
           "A fill pads the shorter side (None: no padding, so lengths must agree).\n\n"
           "Examples\n"
           "--------\n"
           ">>> a, b = velkar.Rle([2, 3], [1, 5]), velkar.Rle([4, 1], [10, 20])\n"
           ">>> a.zip_with(b, lambda x, y: x + y, backend=\"numpy\").to_dense().to_pylist()\n"
           "[11, 11, 15, 15, 25]")
      .def("plan", &plan, "other"_a,
           "plan($self, other)\n\n"
           "How the runs of the two sequences line up: (ends, idx_self, idx_other), one\n"
           "entry per segment. An index equal to a side's number of runs marks segments\n"
           "past that side's end.\n\n"
           "Examples\n"
           "--------\n"
           ">>> ends, i, j = velkar.Rle([2, 3], [1, 5]).plan(velkar.Rle([4, 1], [0, 1]))\n"
           ">>> ends.to_pylist(), i.to_pylist(), j.to_pylist()\n"
           "([2, 4, 5], [0, 1, 1], [0, 0, 1])")
      .def("merge", &merge, "mask"_a.none() = nb::none(), "keep"_a = "first",
           "merge($self, mask=None, keep=\"first\")\n\n"
           "Merges neighbouring runs: without a mask those with identical values; with a\n"
           "mask, run j + 1 joins run j where mask[j] is true and `keep` (\"first\" or\n"
           "\"last\") picks which run's value a group keeps.\n\n"
           "Examples\n"
           "--------\n"
           ">>> velkar.Rle([1, 2, 2], [1, 1, 5]).merge().runs.to_pylist()\n"
           "[3, 2]")
      .def("merge_plan", &merge_plan, "mask"_a.none(),
           "merge_plan($self, mask)\n\n"
           "Groups of neighbouring runs: mask[j] true joins run j + 1 to the group of run\n"
           "j. Returns (ends, offsets); group g is runs offsets[g] .. offsets[g+1]-1.\n\n"
           "Examples\n"
           "--------\n"
           ">>> ends, offsets = velkar.Rle([1, 2, 2], [1, 1, 5]).merge_plan([True, False])\n"
           ">>> ends.to_pylist(), offsets.to_pylist()\n"
           "([3, 5], [0, 2, 3])")
      .def(
          "is_merged", [](const PyRle& self) { return unwrap(velkar_arrow::is_merged(self.rle)); },
          "is_merged($self)\n\nWhether no two neighbouring runs hold identical values.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([1, 2], [1, 1]).is_merged()\n"
          "False")
      .def(
          "equals",
          [](const PyRle& self, const PyRle& other) {
            // Runs with the lock released and raises the engine's error through unwrap; Rle([1,
            // 2], [1, 1]) equals Rle([3], [1]) even though their runs differ.
            return unwrap(unlocked([&] { return velkar_arrow::equals(self.rle, other.rle); }));
          },
          "other"_a,
          "equals($self, other)\n\n"
          "Whether both sequences hold identical values at every position (null equals\n"
          "null, NaN equals NaN), however their runs are split.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.Rle([1, 2], [1, 1]).equals(velkar.Rle([3], [1]))\n"
          "True");
}

}  // namespace velkar_py
