// Writing a batch of tracks, one per chromosome, as a bigWig file: records in
// bedGraph sections of up to 1024, zlib-compressed, with the R-tree index,
// zoom levels (zoom.hpp) and the header's total summary.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "columnar/rle/rle.hpp"
#include "io/error.hpp"

namespace velkar_io {

struct ChromosomeLength {
  std::string name;
  std::int64_t length = 0;
};

struct BigWigWriteOptions {
  bool skip_zeros = true;
  // At most this many zoom levels (0 for none; the format holds 10).
  int zoom_levels = 10;
  // deflate level 1 to 9, or 0 for blocks stored uncompressed.
  int compression = 1;
};

// One chromosome's track, read in place: run ends and one value per run.
struct TrackRuns {
  std::string chromosome;
  std::span<const std::int64_t> ends;
  velkar_arrow::ArrayPtr values;
};

// Writes `tracks` to `path`; the header lists `chromosomes` (at least one),
// also those without a track, sorted by name bytes as the format requires.
// Blocks are encoded and compressed in parallel, a few per worker at a
// time, and written in order: memory beyond the tracks stays a few blocks
// per worker.
Status write_bigwig(std::span<const TrackRuns> tracks, std::vector<ChromosomeLength> chromosomes,
                    const BigWigWriteOptions& options, const std::string& path);

}  // namespace velkar_io
