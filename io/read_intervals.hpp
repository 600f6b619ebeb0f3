// What one alignment record covers under AlignmentOptions: the filters, the
// aligned blocks of its CIGAR (or its span), extension to the mate or to a
// fragment length, whole fragments, centring and the 5' shifts, the way
// deepTools' bamCoverage and mosdepth define them.
#pragma once

#include <htslib/sam.h>

#include <cstdint>
#include <vector>

#include "io/alignments.hpp"

namespace velkar_io {

// [start, end) on the record's chromosome.
struct Piece {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// What a kept record gives: the pieces it covers (sorted, disjoint, inside
// the chromosome, possibly none), its strand, and its lengths for the
// normalisation statistics.
struct ReadCover {
  std::vector<Piece> pieces;
  bool reverse = false;
  // Bases of the read on the query (CIGAR M, I, S, =, X).
  std::int64_t read_length = 0;
  // |TLEN| of a proper pair facing inwards, or -1.
  std::int64_t fragment_length = -1;
};

class ReadIntervals {
 public:
  explicit ReadIntervals(const AlignmentOptions& options);

  // Whether `record` counts under the options; if it does, `cover` holds
  // what it covers on its chromosome, of `length` bases.
  bool cover(const bam1_t* record, std::int64_t length, ReadCover& cover) const;

 private:
  // Whether the record and its mate form a pair facing inwards on one
  // chromosome, at most `limit` apart (0: any distance).
  bool facing_mate(const bam1_t* record, std::int64_t limit) const;

  const AlignmentOptions& options_;
  // How far apart mates may be for extension to the mate.
  std::int64_t mate_limit_;
};

}  // namespace velkar_io
