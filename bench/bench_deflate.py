"""Deflate implementations on the blocks of a real bigWig file: the measurement behind the
deflate velkar compresses and inflates with (libdeflate, built into the engine).

The coverage of BED intervals (as bench_files.py makes them) is written with uncompressed
blocks; its data blocks (12-byte bedGraph records) and first zoom level's blocks (32-byte
summaries) are then compressed one at a time, as the writer does, by each implementation
at several levels, and inflated back. zlib is Python's; ISA-L, zlib-ng and libdeflate are
measured through their Python packages (isal, zlib-ng, deflate) when installed, which call
the same C code an engine build would. One thread; the best of three passes.

    python bench/bench_deflate.py               # 2M intervals
    python bench/bench_deflate.py --n 10000000
"""

import argparse
import os
import struct
import tempfile
import time
import zlib

from bench_files import HUMAN, write_intervals

from velkar import read_bed, read_chrom_sizes, tracks

HEADER = 64  # the fixed header; the zoom level headers follow it


def implementations():
    """(name, compress(bytes, level), inflate(bytes, size), levels) of those installed."""
    found = [("zlib", zlib.compress, lambda data, size: zlib.decompress(data), [1, 2, 3, 6])]
    try:
        import zlib_ng.zlib_ng as zng

        found.append(("zlib-ng", zng.compress, lambda data, size: zng.decompress(data), [1, 2, 3, 6]))
    except ImportError:
        print("zlib-ng is not installed (pip install zlib-ng)")
    try:
        from isal import isal_zlib

        found.append(("ISA-L", isal_zlib.compress, lambda data, size: isal_zlib.decompress(data), [0, 1, 2, 3]))
    except ImportError:
        print("ISA-L is not installed (pip install isal)")
    try:
        import deflate

        found.append(("libdeflate", deflate.zlib_compress, deflate.zlib_decompress, [1, 2, 4, 6, 9]))
    except ImportError:
        print("libdeflate is not installed (pip install deflate)")
    return found


def blocks(path):
    """The uncompressed data blocks and first zoom level blocks of a bigWig file."""
    data = open(path, "rb").read()
    data_offset = struct.unpack_from("<Q", data, 16)[0]
    (count,) = struct.unpack_from("<Q", data, data_offset)
    at, records = data_offset + 8, []
    for _ in range(count):
        (items,) = struct.unpack_from("<H", data, at + 22)
        records.append(data[at : at + 24 + 12 * items])
        at += 24 + 12 * items
    zoom_offset = struct.unpack_from("<Q", data, HEADER + 8)[0]
    (bins,) = struct.unpack_from("<I", data, zoom_offset)
    at, summaries = zoom_offset + 4, []
    while bins > 0:
        size = 32 * min(1024, bins)
        summaries.append(data[at : at + size])
        at, bins = at + size, bins - 1024
    return records, summaries


def best_of_three(func):
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        result = func()
        best = min(best, time.perf_counter() - start)
    return result, best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=2_000_000, help="number of intervals (default 2M)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="velkar-bench-") as folder:
        bed, sizes_path, path = (os.path.join(folder, name) for name in ("i.bed", "sizes", "stored.bw"))
        with open(sizes_path, "w") as out:
            out.writelines(f"{name}\t{size}\n" for name, size in HUMAN.items())
        write_intervals(bed, args.n)
        sizes = read_chrom_sizes(sizes_path)
        tracks(read_bed(bed, columns=["chrom", "start", "end"]), lengths=sizes).to_bigwig(path, sizes, compression=0)
        records, summaries = blocks(path)
    for label, parts in (("data blocks", records), ("zoom blocks", summaries)):
        total = sum(map(len, parts))
        print(f"-- {label}: {len(parts):,} blocks, {total / 1e6:.1f} MB")
        print(f"{'':<12} {'level':>5}  {'compresses':>12}  {'output':>7}  {'inflates':>12}")
        for name, compress, inflate, levels in implementations():
            for level in levels:
                packed, packing = best_of_three(lambda: [compress(part, level) for part in parts])
                back, inflating = best_of_three(lambda: [inflate(p, len(part)) for p, part in zip(packed, parts)])
                assert back == parts, name
                share = sum(map(len, packed)) / total
                print(
                    f"{name:<12} {level:>5}  {total / packing / 1e6:7.0f} MB/s  {share:7.1%}  "
                    f"{total / inflating / 1e6:7.0f} MB/s",
                    flush=True,
                )


if __name__ == "__main__":
    main()
