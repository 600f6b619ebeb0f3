/*
 * Binds the RleBatch class: its docstring, the from_rles constructor, the dtype property, and then
 * the member groups defined in the other batch sources. It also removes hashing, iteration and
 * containment from the class. wrap_batch and batch_or_raise are how engine results become RleBatch
 * objects or raised Python errors.
 */
#include "python/batch.hpp"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "columnar/types/type_name.hpp"
#include "python/errors.hpp"
#include "python/keys.hpp"
#include "python/lengths.hpp"
#include "python/pickling.hpp"
#include "python/rle.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

using velkar_arrow::ArrowRle;
using velkar_arrow::ArrowRleBatch;

namespace {

constexpr const char* kBatchDoc =
    "Many Rles, each identified by a row of key columns of any types (for\n"
    "example Chromosome and Strand).\n\n"
    "Build one with `coverage_by_key`, `Rle.getitems` or `RleBatch.from_rles`.\n"
    "Operators combine two batches key by key (an outer join, padding missing\n"
    "keys and shorter sequences with zero), in parallel.\n\n"
    "Pickles through its Arrow buffers (out of band with protocol 5); never\n"
    "unpickle data you do not trust.\n\n"
    "Examples\n"
    "--------\n"
    ">>> batch = velkar.coverage_by_key({\"chrom\": [\"chr1\", \"chr2\", \"chr1\"]}, [0, 1, 2], [3, 2, 4])\n"
    ">>> [(key, rle.to_dense().to_pylist()) for key, rle in batch.items()]\n"
    "[(('chr1',), [1, 1, 2, 1]), (('chr2',), [0, 1])]";

nb::object from_rles(nb::handle keys, nb::handle rles) {
  auto key_table = keys_from_py(keys);
  const RleList items = rles_of(rles, "rles");
  std::vector<ArrowRle> sequences;
  sequences.reserve(items.sequences.size());
  // rles_of gives pointers to the Rles, and each is copied into the vector the engine takes.
  for (const ArrowRle* rle : items.sequences) sequences.push_back(*rle);
  // With no Rles the value type is null; otherwise the first Rle's type is passed as the type for
  // all of them.
  const auto type = sequences.empty() ? arrow::null() : sequences.front().data_type();
  // The engine builds the batch with the interpreter lock released. key_table is moved in and must
  // not be used afterwards.
  return batch_or_raise(unlocked([&] { return ArrowRleBatch::from_rles(std::move(key_table), sequences, type); }));
}

}  // namespace

nb::object wrap_batch(ArrowRleBatch batch) { return nb::cast(PyRleBatch{std::move(batch)}); }

nb::object batch_or_raise(velkar_arrow::Result<ArrowRleBatch>&& result) {
  // unwrap raises the result's error; otherwise the batch is moved into a new Python object.
  return wrap_batch(unwrap(std::move(result)));
}

void bind_batch(nb::module_& m) {
  // is_final forbids subclassing from Python.
  BatchClass cls(m, "RleBatch", nb::is_final(), kBatchDoc);
  cls.def_static("from_rles", &from_rles, "keys"_a.none(), "rles"_a,
                 nb::sig("def from_rles(keys: object, rles: Sequence[Rle]) -> RleBatch"),
                 "from_rles(keys, rles)\n\n"
                 "Builds a batch from a key table (one row per Rle: a polars or pandas\n"
                 "DataFrame, pyarrow Table, or dict of columns) and a list of Rles with\n"
                 "the same value type.\n\n"
                 "Examples\n"
                 "--------\n"
                 ">>> rles = [velkar.Rle([2], [1]), velkar.Rle([3], [4])]\n"
                 ">>> velkar.RleBatch.from_rles({\"chrom\": [\"chr1\", \"chr2\"]}, rles).keys.to_pylist()\n"
                 "[{'chrom': 'chr1'}, {'chrom': 'chr2'}]")
      .def_prop_ro(
          "dtype", [](const PyRleBatch& self) { return velkar_arrow::type_name(*self.batch.data_type()); },
          "The Arrow type of the values.\n\n"
          "Examples\n"
          "--------\n"
          ">>> velkar.coverage_by_key({\"chrom\": [\"chr1\"]}, [0], [3]).dtype\n"
          "'Int64'");
  // Each call adds its group of members to this same class object.
  bind_batch_access(cls);
  bind_batch_reduce(cls);
  bind_batch_operators(cls);
  bind_batch_methods(cls);
  bind_batch_matrix(cls);
  bind_batch_lengths(cls);
  bind_batch_pickling(cls);
  cls.attr("__module__") = "velkar";
  // Setting __hash__ to None makes batches unhashable.
  cls.attr("__hash__") = nb::none();
  // Neither iterable nor a container, like Rle: through __len__ and
  // __getitem__, iter() would give the Rles without their keys (items() has
  // both) and `in` would compare Rles.
  cls.attr("__iter__") = nb::none();
  // Cleared for the same reason as __iter__: otherwise reversed() would fall back to __len__ and
  // __getitem__.
  cls.attr("__reversed__") = nb::none();
  cls.attr("__contains__") = nb::none();
}

}  // namespace velkar_py
