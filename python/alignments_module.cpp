// The extension module _velkar_alignments: coverage of BAM, CRAM and SAM
// files through htslib (loaded from the installed pysam package), as an
// RleBatch of _velkar. Its own module, so that the rest of velkar builds and
// imports without htslib. One call: convert the options, read with the lock
// released, wrap; velkar/alignments.py is the public surface.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <tuple>

#include "io/alignments.hpp"
#include "python/batch.hpp"
#include "python/io_errors.hpp"
#include "python/unlocked.hpp"

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using Intervals = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;

std::vector<velkar_io::GenomeInterval> genome_intervals(const Intervals& intervals) {
  std::vector<velkar_io::GenomeInterval> out;
  out.reserve(intervals.size());
  for (const auto& [chromosome, start, end] : intervals) out.push_back({chromosome, start, end});
  return out;
}

nb::tuple read_alignments(const std::string& path, const std::string& reference, std::optional<Intervals> regions,
                          const Intervals& blacklist, int min_mapq, std::uint32_t include_flags,
                          std::uint32_t exclude_flags, std::int64_t min_fragment_length,
                          std::int64_t max_fragment_length, bool span, bool extend, std::int64_t fragment_length,
                          bool fragments, bool center, std::int64_t shift_plus, std::int64_t shift_minus,
                          bool by_strand, int threads) {
  if (threads < 1) throw nb::value_error("threads must be at least 1");
  velkar_io::AlignmentOptions options{
      .reference = reference,
      .regions = regions ? std::optional(genome_intervals(*regions)) : std::nullopt,
      .blacklist = genome_intervals(blacklist),
      .min_mapq = min_mapq,
      .include_flags = include_flags,
      .exclude_flags = exclude_flags,
      .min_fragment_length = min_fragment_length,
      .max_fragment_length = max_fragment_length,
      .span = span,
      .extend = extend,
      .fragment_length = fragment_length,
      .fragments = fragments,
      .center = center,
      .shift_plus = shift_plus,
      .shift_minus = shift_minus,
      .by_strand = by_strand,
      .threads = threads,
  };
  auto coverage = velkar_py::unwrap(velkar_py::unlocked([&] { return velkar_io::alignment_coverage(path, options); }));
  nb::dict statistics;
  statistics["counted_plus"] = coverage.counted[0];
  statistics["counted_minus"] = coverage.counted[1];
  statistics["median_read_length"] = coverage.median_read_length;
  statistics["median_fragment_length"] = coverage.median_fragment_length;
  return nb::make_tuple(velkar_py::PyRleBatch{std::move(coverage.batch)}, statistics);
}

}  // namespace

NB_MODULE(_velkar_alignments, m) {
  // RleBatch is _velkar's class; importing it registers the type here too.
  nb::module_::import_("_velkar");
  m.def("read_alignments", &read_alignments, "path"_a, "reference"_a, "regions"_a.none(), "blacklist"_a, "min_mapq"_a,
        "include_flags"_a, "exclude_flags"_a, "min_fragment_length"_a, "max_fragment_length"_a, "span"_a, "extend"_a,
        "fragment_length"_a, "fragments"_a, "center"_a, "shift_plus"_a, "shift_minus"_a, "by_strand"_a, "threads"_a,
        "Int64 coverage of the alignments of a BAM, CRAM or SAM file keyed by chrom (and strand), and the "
        "counts and median lengths of the alignments counted.");
}
