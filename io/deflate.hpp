// Deflate streams through libdeflate, built into the engine (cmake/libdeflate.cmake):
// zlib streams are the data blocks of bigWig files, raw deflate the insides of
// BGZF members. Both are whole buffers compressed or inflated in one call, the
// case libdeflate is made for. One Deflate per thread: each keeps its own
// compressor and decompressor state, made on first use.
//
// Measured on the blocks of a 20-million-run coverage track (bench/bench_deflate.py,
// one thread of a loaded machine; compressing, output as a share of the input,
// inflating):
//
//   data blocks   zlib 2 (the former default)    40 MB/s  35.8%  112 MB/s
//                 zlib 6 (pyBigWig's)            11 MB/s  34.8%  172 MB/s
//                 zlib-ng 2                      73 MB/s  35.3%  230 MB/s
//                 ISA-L 1                       276 MB/s  35.5%  489 MB/s
//                 libdeflate 1                  198 MB/s  34.4%  376 MB/s
//                 libdeflate 6                   90 MB/s  35.2%  480 MB/s
//   zoom blocks   zlib 2                         37 MB/s  45.1%   94 MB/s
//                 libdeflate 1                  100 MB/s  45.2%  286 MB/s
//
// libdeflate's level 1 compresses five times as fast as zlib's level 2, to
// less than zlib's level 6, and inflates any zlib stream three times as fast,
// so writers default to level 1. ISA-L is faster still but its fast paths are
// assembly that needs an assembler (a system package) to build; zlib-ng is
// between the two.
#pragma once

#include <arrow/result.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "io/error.hpp"

struct libdeflate_compressor;
struct libdeflate_decompressor;

namespace velkar_io {

class Deflate {
 public:
  // zlib streams, or raw deflate (as inside gzip members).
  enum class Format { Zlib, Raw };

  // `level` 0 (stored) or 1 (fastest) to 9 (smallest).
  static Result<Deflate> make(int level, Format format = Format::Zlib);

  // Appends the compressed stream of `input` to `out`.
  Status compress(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out);
  // Inflates `input` into `out`, which holds the largest size allowed;
  // returns the size found. Damaged input or a stream longer than `out` is
  // an Arrow error, which the caller names.
  arrow::Result<std::int64_t> inflate(std::span<const std::uint8_t> input, std::span<std::uint8_t> out);

 private:
  struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const;
  };
  struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const;
  };

  Deflate(int level, Format format) : level_(level), format_(format) {}

  int level_;
  Format format_;
  std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor_;
  std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor_;
};

// The CRC-32 of `data` (gzip's), continuing from `crc`.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data);

}  // namespace velkar_io
