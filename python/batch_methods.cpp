// RleBatch: key joins with a user function, per-key transforms, running
// windows and collapse.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/variant.h>
#include <nanobind/stl/vector.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "columnar/batch/collapse.hpp"
#include "columnar/combine/combine.hpp"
#include "columnar/combine/join.hpp"
#include "columnar/coverage/coverage_merge.hpp"
#include "columnar/transform/ranges.hpp"
#include "columnar/transform/running.hpp"
#include "columnar/transform/transform.hpp"
#include "core/parallel.hpp"
#include "python/array_object.hpp"
#include "python/backend.hpp"
#include "python/batch.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/frames.hpp"
#include "python/options.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

using velkar_arrow::ArrayPtr;
using velkar_arrow::ArrowRle;
using velkar_arrow::ArrowRleBatch;

namespace {

// The keys run one after another on this thread, which keeps the
// interpreter lock: the callback runs once per key anyway, and no pool
// worker has to wait for the lock.
nb::object zip_with(const PyRleBatch& self, const PyRleBatch& other, nb::handle func, const std::string& how,
                    nb::handle fill_self, nb::handle fill_other, const std::string& backend) {
  // Both strings are parsed before any fill value is converted or any key is joined, so a bad
  // `how` or `backend` raises immediately.
  const velkar_arrow::JoinKind join = parse_how(how);
  const Backend chosen = parse_backend(backend);
  // A None fill stays a null pointer, which the join receives as "no fill value" for that side.
  // Any other value is converted to an array of that side's own value type, so the two sides may
  // be padded with values of different types.
  const ArrayPtr self_fill = fill_self.is_none() ? nullptr : fill_value(fill_self, self.batch.data_type());
  const ArrayPtr other_fill = fill_other.is_none() ? nullptr : fill_value(fill_other, other.batch.data_type());
  const velkar::InlineScope one_at_a_time;
  // The callback receives the value arrays of the two sides for one key and hands them to `func`
  // through the chosen backend. It captures `func` and `chosen` by reference, which is sound
  // because both outlive this synchronous call. Nothing here is wrapped in unlocked, because every
  // callback needs the interpreter lock.
  return batch_or_raise(
      velkar_arrow::zip_with(self.batch, other.batch, join, self_fill, other_fill,
                             [&](const ArrayPtr& a, const ArrayPtr& b) { return call_python(func, chosen, {a, b}); }));
}

// Runs under the same single-thread scope as zip_with, since `func` is a Python callable. map_rles
// visits each key's Rle and map_values passes that Rle's run values to `func`, so `func` sees one
// value per run rather than one per position. The mapped result is then merged.
nb::object map(const PyRleBatch& self, nb::handle func, const std::string& backend) {
  const Backend chosen = parse_backend(backend);
  const velkar::InlineScope one_at_a_time;
  auto call = [&](const ArrayPtr& values) { return call_python(func, chosen, {values}); };
  return batch_or_raise(
      velkar_arrow::map_rles(self.batch, [&](const ArrowRle& rle) { return velkar_arrow::map_values(rle, call); }));
}

// The binding's default for `fill` is Ellipsis rather than None, so FillArg can tell "not given"
// apart from an explicit None. The fill is turned into an array of the batch's value type while
// the lock is still held.
nb::object shift(const PyRleBatch& self, std::int64_t distance, nb::handle fill) {
  const ArrayPtr value = fill_array(FillArg::from_py(fill), self.batch.data_type());
  return batch_or_raise(unlocked([&] { return velkar_arrow::shift(self.batch, distance, value); }));
}

// One body serves all five running statistics: each bound name (runsum, runmean, runmax, runmin,
// runmedian) instantiates this template with its own Stat. parse_window checks `k` and `endrule`
// before the lock is released.
template <velkar_arrow::RunningStat Stat>
nb::object running(const PyRleBatch& self, nb::handle k, std::string_view endrule) {
  const velkar_arrow::RunningWindow window{Stat, parse_window(k, endrule)};
  return batch_or_raise(unlocked([&] { return velkar_arrow::running(self.batch, window); }));
}

using StrOrList = std::variant<std::string, std::vector<std::string>>;

// The key columns to keep are resolved first, then the combining op is parsed. The collapse itself
// runs with the lock released, adding up the Rles whose keys agree on the kept columns.
nb::object collapse(const PyRleBatch& self, std::optional<std::vector<std::string>> keep, std::optional<StrOrList> drop,
                    const std::string& op) {
  // Exactly one of the two must be given. Both missing, as in collapse(), and both given, as in
  // collapse(keep=["chrom"], drop="strand"), each raise ValueError.
  if (keep.has_value() == drop.has_value()) throw nb::value_error("give exactly one of keep and drop");
  std::vector<std::string> kept;
  if (keep) {
    kept = std::move(*keep);
  } else {
    // A lone string such as "strand" becomes a one-element list, so both forms of `drop` reach
    // key_columns_without the same way.
    const std::vector<std::string> dropped = std::holds_alternative<std::string>(*drop)
                                                 ? std::vector<std::string>{std::get<std::string>(*drop)}
                                                 : std::get<std::vector<std::string>>(*drop);
    // The kept columns are the batch's key columns minus the dropped names. Any error from that
    // lookup is raised through unwrap.
    kept = unwrap(velkar_arrow::key_columns_without(*self.batch.key_schema(), dropped));
  }
  const auto kernel = parse_op(op);
  return batch_or_raise(unlocked([&] { return velkar_arrow::collapse(self.batch, kept, kernel); }));
}

nb::object fill_null(const PyRleBatch& self, nb::handle value) {
  const ArrayPtr replacement = fill_value(value, self.batch.data_type());
  return batch_or_raise(unlocked([&] { return velkar_arrow::fill_null(self.batch, replacement); }));
}

// The offsets hold one more entry than there are keys, and key i owns the runs from offsets[i] up
// to offsets[i+1]. For example, offsets [0, 1, 3] give counts [1, 2]. The counts are read straight
// from the offsets with the lock held, and no Rle is built.
nb::object run_counts(const PyRleBatch& self) {
  const auto offsets = self.batch.offsets();
  velkar::Vector<std::int64_t> counts(self.batch.num_keys());
  for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<std::int64_t>(offsets[i + 1] - offsets[i]);
  return int64_array(std::move(counts));
}

// `self` is the earlier partial coverage and `later` the one that wins ties, as the docstring
// states. The aggregation name is parsed with a second argument of true before the lock is
// released.
nb::object merge_partial_coverage(const PyRleBatch& self, const PyRleBatch& later, const std::string& agg) {
  const velkar_arrow::Agg kind = parse_agg(agg, true);
  return batch_or_raise(unlocked([&] { return velkar_arrow::merge_partial_coverage(self.batch, later.batch, kind); }));
}

}  // namespace

void bind_batch_methods(BatchClass& cls) {
  cls.def("zip_with", &zip_with, "other"_a, "func"_a, "how"_a = "outer", "fill_self"_a.none() = nb::none(),
          "fill_other"_a.none() = nb::none(), "backend"_a = "arrow",
          "zip_with($self, other, func, how=\"outer\", fill_self=None, fill_other=None, backend=\"arrow\")\n\n"
          "Combines with `other` key by key using `func`; see `Rle.zip_with`.\n"
          "`how` is \"outer\", \"inner\", \"left\" or \"right\". A key missing on one\n"
          "side is an empty Rle there, padded with that side's fill value.\n\n"
          "Examples\n"
          "--------\n"
          ">>> a = velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [0], [2])\n"
          ">>> b = velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [1], [3])\n"
          ">>> summed = a.zip_with(b, lambda x, y: x * 10 + y, fill_self=0, backend=\"numpy\")\n"
          ">>> summed.get(\"chr1\").to_dense().to_pylist()\n"
          "[10, 11, 1]")
      .def("map", &map, "func"_a, "backend"_a = "arrow",
           "map($self, func, backend=\"arrow\")\n\n"
           "Applies `func` to the run values of every Rle and merges each result;\n"
           "see `Rle.map`. Keys are processed in parallel.\n\n"
           "Examples\n"
           "--------\n"
           ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [0], [2])\n"
           ">>> batch.map(lambda v: v + 1, backend=\"numpy\").get(\"chr1\").to_dense().to_pylist()\n"
           "[2, 2]")
      .def("fill_null", &fill_null, "value"_a.none(),
           "fill_null($self, value)\n\nReplaces nulls with `value` in every Rle, keys in parallel.\n\n"
           "Examples\n"
           "--------\n"
           ">>> batch = RleBatch.from_rles({\"chrom\": [\"chr1\"]}, [Rle([2, 1], [None, 5.0])])\n"
           ">>> batch.fill_null(0.0).get(\"chr1\").to_dense().to_pylist()\n"
           "[0.0, 0.0, 5.0]")
      .def("run_counts", &run_counts,
           "run_counts($self)\n\nThe number of runs of each key's Rle, in key order, as an Int64\n"
           "Array (read from the batch, no Rle is built).\n\n"
           "Examples\n"
           "--------\n"
           ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\"]}, [0, 0], [2, 1])\n"
           ">>> batch.run_counts().to_pylist()\n"
           "[1, 1]")
      .def("_merge_partial_coverage", &merge_partial_coverage, "later"_a, "agg"_a,
           "_merge_partial_coverage($self, later, agg)\n\n"
           "Two coverages of parts of the same intervals, computed with fill=None,\n"
           "combined into that of all of them: counts and sums add (integers wrap), max\n"
           "and min pick as one sweep ranks intervals (uncovered loses to any value, NaN\n"
           "to any number, a tie goes to `later`). Uncovered positions stay null.")
      .def("shift", &shift, "distance"_a, "fill"_a.none() = nb::ellipsis(),
           nb::sig("def shift(self, distance: int, fill: object = ...) -> RleBatch"),
           "shift($self, distance, fill=...)\n\nShifts every Rle; see `Rle.shift`.\n\n"
           "Examples\n"
           "--------\n"
           ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [0], [2])\n"
           ">>> batch.shift(1).get(\"chr1\").to_dense().to_pylist()\n"
           "[0, 1]")
      .def(
          "reverse",
          [](const PyRleBatch& self) {
            // Reverses each key's Rle with the lock released. Failures are raised by
            // batch_or_raise.
            return batch_or_raise(unlocked([&] { return velkar_arrow::reversed(self.batch); }));
          },
          "reverse($self)\n\nReverses every Rle.\n\n"
          "Examples\n"
          "--------\n"
          ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [1], [3])\n"
          ">>> batch.reverse().get(\"chr1\").to_dense().to_pylist()\n"
          "[1, 1, 0]")
      .def("runsum", &running<velkar_arrow::RunningStat::Sum>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runsum(self, k: int, endrule: str = 'drop') -> RleBatch"),
           "runsum($self, k, endrule=\"drop\")\n\n"
           "The running sum of every Rle, keys in parallel; see `Rle.runsum`.\n\n"
           "    >>> batch = RleBatch.from_rles({\"chrom\": [\"chr1\"]}, [Rle([2, 1, 3], [1, 5, 2])])\n"
           "    >>> batch.runsum(3).get(\"chr1\").values.to_pylist()\n"
           "    [7, 8, 9, 6]")
      .def("runmean", &running<velkar_arrow::RunningStat::Mean>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runmean(self, k: int, endrule: str = 'drop') -> RleBatch"),
           "runmean($self, k, endrule=\"drop\")\n\n"
           "The running mean of every Rle, keys in parallel; see `Rle.runmean`.\n\n"
           "    >>> batch = RleBatch.from_rles({\"chrom\": [\"chr1\", \"chr2\"]},\n"
           "    ...     [Rle([3, 3], [1.0, 4.0]), Rle([2], [7.0])])\n"
           "    >>> [r.values.to_pylist() for r in (batch.runmean(3)[0], batch.runmean(3)[1])]\n"
           "    [[1.0, 2.0, 3.0, 4.0], []]")
      .def("runmax", &running<velkar_arrow::RunningStat::Max>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runmax(self, k: int, endrule: str = 'drop') -> RleBatch"),
           "runmax($self, k, endrule=\"drop\")\n\n"
           "The running maximum of every Rle, keys in parallel; see `Rle.runmax`.\n\n"
           "    >>> batch = RleBatch.from_rles({\"chrom\": [\"chr1\"]}, [Rle([2, 1, 3], [1, 5, 2])])\n"
           "    >>> batch.runmax(3).get(\"chr1\").values.to_pylist()\n"
           "    [5, 2]")
      .def("runmin", &running<velkar_arrow::RunningStat::Min>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runmin(self, k: int, endrule: str = 'drop') -> RleBatch"),
           "runmin($self, k, endrule=\"drop\")\n\n"
           "The running minimum of every Rle, keys in parallel; see `Rle.runmin`.\n\n"
           "    >>> batch = RleBatch.from_rles({\"chrom\": [\"chr1\"]}, [Rle([2, 1, 3], [1, 5, 2])])\n"
           "    >>> batch.runmin(3).get(\"chr1\").values.to_pylist()\n"
           "    [1, 2]")
      .def("runmedian", &running<velkar_arrow::RunningStat::Median>, "k"_a, "endrule"_a = "drop",
           nb::sig("def runmedian(self, k: int, endrule: str = 'drop') -> RleBatch"),
           "runmedian($self, k, endrule=\"drop\")\n\n"
           "The running median of every Rle, keys in parallel; see `Rle.runmedian`.\n\n"
           "    >>> batch = RleBatch.from_rles({\"chrom\": [\"chr1\"]}, [Rle([2, 1, 3], [1, 5, 2])])\n"
           "    >>> batch.runmedian(3).get(\"chr1\").values.to_pylist()\n"
           "    [1.0, 2.0]")
      .def("collapse", &collapse, "keep"_a.none() = nb::none(), "drop"_a.none() = nb::none(), "op"_a = "add",
           nb::sig("def collapse(self, keep: Sequence[str] | None = None, drop: StrOrList | None = None, "
                   "op: str = 'add') -> RleBatch"),
           "collapse($self, keep=None, drop=None, op=\"add\")\n\n"
           "Combines the Rles whose keys agree on the remaining key columns, with\n"
           "`op` (\"add\", \"sub\", \"mul\", \"div\", \"and\" or \"or\"), padding with zero.\n"
           "Give the columns to `keep` or to `drop`, for example\n"
           "`batch.collapse(drop=\"Strand\")` to add up the strands.\n\n"
           "Examples\n"
           "--------\n"
           ">>> keys = {\"chrom\": [\"chr1\", \"chr1\"], \"strand\": [\"+\", \"-\"]}\n"
           ">>> batch = velkar.coverage_by_key(keys, [0, 1], [2, 3])\n"
           ">>> batch.collapse(drop=\"strand\").get(\"chr1\").to_dense().to_pylist()\n"
           "[1, 2, 1]")
      .def(
          "ranges",
          [](const PyRleBatch& self, std::int64_t min_length, std::int64_t max_gap) {
            // min_length and max_gap go to the engine in that order as one options value. The
            // engine's table is handed to Python as a pyarrow Table.
            return pyarrow_table(
                unwrap(unlocked([&] { return velkar_arrow::ranges(self.batch, {min_length, max_gap}); })));
          },
          "min_length"_a = 0, "max_gap"_a = 0,
          "ranges($self, min_length=0, max_gap=0)\n\n"
          "The true ranges of every key of a Boolean batch, as a pyarrow Table of the key\n"
          "columns, `start` and `end` (Int64), in key order then by position; keys run\n"
          "in parallel. `min_length` and `max_gap` are as in `Rle.ranges`; a key with\n"
          "no true position has no row.\n\n"
          "    >>> batch = RleBatch.from_rles({\"chrom\": [\"chr1\", \"chr2\"]},\n"
          "    ...     [Rle([2, 1, 2], [True, False, True]), Rle([3], [False])])\n"
          "    >>> batch.ranges(max_gap=1).to_pylist()\n"
          "    [{'chrom': 'chr1', 'start': 0, 'end': 5}]");
}

}  // namespace velkar_py
