// RleBatch: the rows of a signal matrix over many regions, written into a
// numpy array the velkar package owns (velkar/matrices.py, velkar/profile.py).
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <string>

#include "columnar/keys/keys.hpp"
#include "columnar/slices/matrix.hpp"
#include "core/text.hpp"
#include "python/batch.hpp"
#include "python/convert.hpp"
#include "python/errors.hpp"
#include "python/fill.hpp"
#include "python/keys.hpp"
#include "python/unlocked.hpp"

namespace velkar_py {

using namespace nb::literals;

namespace {

using Rows = nb::ndarray<double, nb::ndim<2>, nb::c_contig, nb::device::cpu>;
using Flags = nb::ndarray<const std::uint8_t, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Maps the two strings onto the layout's mode and anchor enums with exact, case-sensitive matches,
// and throws ValueError naming the bad value for any other string. The eight numbers and flags are
// copied into the layout without checks, because the binding's docstring leaves argument checking
// to the Python callers.
velkar::MatrixLayout parse_layout(const std::string& mode, const std::string& reference_point, std::int64_t upstream,
                                  std::int64_t downstream, std::int64_t unscaled_5prime, std::int64_t unscaled_3prime,
                                  std::int64_t bin_size, std::int64_t body_bins, bool widen_empty_bins,
                                  bool skip_short_bodies) {
  velkar::MatrixLayout layout;
  if (mode == "scale-regions") {
    layout.mode = velkar::MatrixMode::ScaleRegions;
  } else if (mode == "reference-point") {
    layout.mode = velkar::MatrixMode::ReferencePoint;
  } else {
    throw nb::value_error(("mode must be 'scale-regions' or 'reference-point', got " + velkar::quoted(mode)).c_str());
  }
  // The reference point is parsed in both modes, so even a "scale-regions" call must pass one of
  // the three strings. "TSS" selects the 5' anchor and "TES" selects the 3' anchor.
  if (reference_point == "TSS") {
    layout.anchor = velkar::Anchor::FivePrime;
  } else if (reference_point == "TES") {
    layout.anchor = velkar::Anchor::ThreePrime;
  } else if (reference_point == "center") {
    layout.anchor = velkar::Anchor::Center;
  } else {
    throw nb::value_error(
        ("reference_point must be 'TSS', 'TES' or 'center', got " + velkar::quoted(reference_point)).c_str());
  }
  layout.upstream = upstream;
  layout.downstream = downstream;
  layout.unscaled_5prime = unscaled_5prime;
  layout.unscaled_3prime = unscaled_3prime;
  layout.bin_size = bin_size;
  layout.body_bins = body_bins;
  layout.widen_empty_bins = widen_empty_bins;
  layout.skip_short_bodies = skip_short_bodies;
  return layout;
}

// Only these five lowercase names are accepted. Anything else, such as "Mean" or "p50", raises
// ValueError listing the choices.
velkar_arrow::BinAgg parse_bin_agg(const std::string& agg) {
  using velkar_arrow::BinAgg;
  if (agg == "mean") return BinAgg::Mean;
  if (agg == "max") return BinAgg::Max;
  if (agg == "min") return BinAgg::Min;
  if (agg == "sum") return BinAgg::Sum;
  if (agg == "median") return BinAgg::Median;
  throw nb::value_error(("agg must be 'mean', 'max', 'min', 'sum' or 'median', got " + velkar::quoted(agg)).c_str());
}

// The string options are parsed first, so a bad mode or agg fails before any keys or positions are
// converted. Next the keys are conformed to the batch's key schema and the region bounds are read
// as integers. The row count of `out` is checked, and only then does the engine run. All
// Python-side conversion therefore finishes before the interpreter lock is released.
void matrix_rows(const PyRleBatch& self, nb::handle keys, nb::handle starts, nb::handle ends, Flags minus, Rows out,
                 std::size_t column, const std::string& mode, const std::string& reference_point, std::int64_t upstream,
                 std::int64_t downstream, std::int64_t unscaled_5prime, std::int64_t unscaled_3prime,
                 std::int64_t bin_size, std::int64_t body_bins, bool widen_empty_bins, bool skip_short_bodies,
                 const std::string& agg, bool missing_as_zero) {
  const velkar::MatrixLayout layout =
      parse_layout(mode, reference_point, upstream, downstream, unscaled_5prime, unscaled_3prime, bin_size, body_bins,
                   widen_empty_bins, skip_short_bodies);
  const velkar_arrow::BinAgg bin_agg = parse_bin_agg(agg);
  // Keys are matched positionally only when a plain array meets a batch with a single key column,
  // for example ["chr1", "chr2"] against a batch keyed by chrom alone. Any table-like object, or
  // any batch with two or more key columns, is matched by column name.
  const bool by_name = is_table_like(keys) || self.batch.key_schema()->num_fields() != 1;
  auto key_table = unwrap(velkar_arrow::keys_like(self.batch.key_schema(), *keys_from_py(keys), by_name));
  const auto region_starts = ints_from_py(starts, "starts");
  const auto region_ends = ints_from_py(ends, "ends");
  // The region count comes from `starts`. For example, three starts with a four-row `out` raise
  // ValueError before the engine does any work.
  const std::size_t n = region_starts.size();
  if (out.shape(0) != n) {
    throw nb::value_error(
        ("out has " + std::to_string(out.shape(0)) + " rows for " + std::to_string(n) + " regions").c_str());
  }
  // `target` holds the raw buffer, the row width from `out.shape(1)` and the first column to
  // write. Rows are filled from column `column` onward rather than from column 0.
  const velkar_arrow::MatrixOut target{out.data(), out.shape(1), column};
  // Only converted C++ values (layout, key table, integer vectors, the uint8 span and the raw
  // output pointer) are captured, so nothing inside the lambda touches a Python object while the
  // lock is released. An error result from the engine is raised through unwrap once the call
  // returns.
  unwrap(unlocked([&] {
    return velkar_arrow::matrix_rows(self.batch, *key_table, region_starts, region_ends,
                                     std::span(minus.data(), minus.shape(0)), layout, bin_agg, missing_as_zero, target);
  }));
}

}  // namespace

// `keys`, `starts` and `ends` are declared with .none(), so a None passes nanobind's check and
// reaches keys_from_py and ints_from_py, which decide how to handle it.
void bind_batch_matrix(BatchClass& cls) {
  cls.def("_matrix_rows", &matrix_rows, "keys"_a.none(), "starts"_a.none(), "ends"_a.none(), "minus"_a, "out"_a,
          "column"_a, "mode"_a, "reference_point"_a, "upstream"_a, "downstream"_a, "unscaled_5prime"_a,
          "unscaled_3prime"_a, "bin_size"_a, "body_bins"_a, "widen_empty_bins"_a, "skip_short_bodies"_a, "agg"_a,
          "missing_as_zero"_a,
          "_matrix_rows($self, keys, starts, ends, minus, out, column, mode, reference_point, upstream, downstream,\n"
          "             unscaled_5prime, unscaled_3prime, bin_size, body_bins, widen_empty_bins,\n"
          "             skip_short_bodies, agg, missing_as_zero)\n\n"
          "Writes one row of bins per region into the C-ordered Float64 array `out`, from\n"
          "column `column` on: the engine step behind `velkar.matrix` and `RleBatch.profile`,\n"
          "which check its arguments and document the layouts. Region k is the sequence keyed\n"
          "by row k of `keys` over ``[starts[k], ends[k])``, read 5' to 3' (back to front where\n"
          "``minus[k]``, a uint8 array, is non-zero). Regions run in parallel with the\n"
          "interpreter lock released.");
}

}  // namespace velkar_py
