// Reading bigWig files: the header and chromosome list on opening, tracks
// built straight from the records of the blocks a query needs (inflated in
// parallel), and region summaries from the zoom levels. Every offset and size
// is checked against the file before it is read: a damaged file is an error
// naming what is wrong, never a read outside it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "columnar/batch/batch.hpp"
#include "io/bigwig_format.hpp"
#include "io/chrom_tree.hpp"
#include "io/error.hpp"
#include "io/file.hpp"

namespace velkar_io {

// Sorted, non-overlapping regions [starts[i], ends[i]) of one chromosome.
struct ChromosomeRegions {
  std::string name;
  std::vector<std::int64_t> starts, ends;
};

// A region's summary: bases covered by records (fractional when read from a
// zoom level, whose bins count in proportion to their overlap), minimum and
// maximum value (NaN when no base is covered), sum and sum of squares.
struct RegionSummary {
  double bases = 0, min = 0, max = 0, sum = 0, sum_squares = 0;
};

class BigWigFile {
 public:
  static Result<BigWigFile> open(std::string path);

  const std::string& path() const { return file_.path(); }
  std::uint16_t version() const { return version_; }
  // In the file's order (its tree's: sorted by name).
  const std::vector<bigwig::Chromosome>& chromosomes() const { return chromosomes_; }
  const std::vector<bigwig::ZoomHeader>& zoom_levels() const { return zooms_; }
  const bigwig::TotalSummary& total_summary() const { return summary_; }
  bool compressed() const { return buffer_size_ > 0; }

  // One track per chromosome, keyed by "chrom", Float32 values: all the
  // file's chromosomes, or those `regions` name (in file order; names the
  // file lacks are left out), each spanning its whole length. Positions no
  // record covers, and with regions those outside them, hold `fill` (null
  // when none); neighbouring runs of equal value are merged.
  Result<velkar_arrow::ArrowRleBatch> read_tracks(const std::optional<std::vector<ChromosomeRegions>>& regions,
                                                  std::optional<float> fill) const;

  // One summary per region (chromosome `names[codes[i]]`, bases [starts[i],
  // ends[i])); with `zoom`, from the coarsest zoom level whose bins are at
  // most half the region's width, as genome browsers choose, else (and for
  // regions too narrow for any level) from the records themselves.
  Result<std::vector<RegionSummary>> summarize(std::span<const std::string> names, std::span<const std::int32_t> codes,
                                               std::span<const std::int64_t> starts, std::span<const std::int64_t> ends,
                                               bool zoom) const;

 private:
  explicit BigWigFile(InputFile file) : file_(std::move(file)) {}
  Status read_header();

  InputFile file_;
  std::uint16_t version_ = 0;
  std::uint64_t data_index_ = 0;
  std::uint32_t buffer_size_ = 0;
  std::vector<bigwig::Chromosome> chromosomes_;
  std::vector<bigwig::ZoomHeader> zooms_;
  bigwig::TotalSummary summary_;
};

}  // namespace velkar_io
