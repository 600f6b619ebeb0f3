// Coverage straight from aligned reads (BAM, CRAM or SAM, through htslib):
// the file is streamed a chromosome (or a region) at a time, each kept
// alignment's covered intervals become the bounds of the engine's coverage
// sweep, and a chromosome is swept as soon as its alignments end, so memory
// holds one chromosome's bounds, never a record per read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "columnar/batch/batch.hpp"
#include "io/error.hpp"

namespace velkar_io {

// A stretch [start, end) of a chromosome, 0-based.
struct GenomeInterval {
  std::string chromosome;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Which alignments count and what each covers; read_intervals.hpp applies
// them to one record.
struct AlignmentOptions {
  // A FASTA file for CRAM; empty: none (coverage needs no bases).
  std::string reference;
  // Only these stretches, read through the index; none: the whole file.
  std::optional<std::vector<GenomeInterval>> regions;
  // Alignments covering any of these count nowhere, not even in `counted`.
  std::vector<GenomeInterval> blacklist;
  int min_mapq = 0;
  // An alignment counts when it has every flag of `include_flags` and none
  // of `exclude_flags` (unmapped, secondary, QC-fail, duplicate by default).
  std::uint32_t include_flags = 0;
  std::uint32_t exclude_flags = 1796;
  // Pairs whose |TLEN| lies outside [min, max] are left out; 0: no bound.
  std::int64_t min_fragment_length = 0;
  std::int64_t max_fragment_length = 0;
  // The whole span, CIGAR deletions and skips included, rather than the
  // aligned blocks.
  bool span = false;
  // Proper pairs extended to their mates; other reads to `fragment_length`
  // when it is positive.
  bool extend = false;
  std::int64_t fragment_length = 0;
  // Each proper pair counted once, over its whole fragment; other
  // alignments not at all.
  bool fragments = false;
  // A read-length stretch at the centre of each extended read or fragment.
  bool center = false;
  // Moves of the 5' ends: of forward reads by shift_plus, of reverse reads by
  // shift_minus (positive towards larger positions).
  std::int64_t shift_plus = 0;
  std::int64_t shift_minus = 0;
  // One track per chromosome and strand (that of the first mate for pairs).
  bool by_strand = false;
  // Threads in all, decompression included; 1 reads on the calling thread.
  int threads = 1;
};

struct AlignmentCoverage {
  // Int64 counts keyed by `chrom` (and `strand`, "+" then "-"), each
  // spanning its chromosome's length from the header: every chromosome of
  // the header, or those the regions name, in header order.
  velkar_arrow::ArrowRleBatch batch;
  // Alignments (fragments with `fragments`) counted on each strand: + and -.
  std::uint64_t counted[2] = {0, 0};
  // Medians of the counted alignments' read lengths (from the CIGAR, soft
  // clips included) and of the proper pairs' |TLEN|; 0 when there are none.
  double median_read_length = 0;
  double median_fragment_length = 0;
};

// The coverage of the alignments of `path`. A missing file is a
// SystemFailure; another format NotThisFormat; a damaged or truncated file
// Damaged; a region query without an index or on a chromosome the header
// lacks Refused. Nothing is returned in part.
Result<AlignmentCoverage> alignment_coverage(const std::string& path, const AlignmentOptions& options);

}  // namespace velkar_io
