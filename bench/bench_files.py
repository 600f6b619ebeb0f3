"""BED -> bigWig: read_bed, tracks and the `velkar coverage` command on human-like intervals,
against `bedtools genomecov -bg` on the same file when bedtools is installed.

    python bench/bench_files.py            # 10M intervals
    python bench/bench_files.py --n 1000000
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.csv as csv

from velkar import read_bed, read_chrom_sizes, tracks

HUMAN = {f"chr{i}": size for i, size in enumerate(
    [248956422, 242193529, 198295559, 190214555, 181538259, 170805979, 159345973, 145138636, 138394717,
     133797422, 135086622, 133275309, 114364328, 107043718, 101991189, 90338345, 83257441, 80373285,
     58617616, 64444167, 46709983, 50818468], 1)}
HUMAN.update(chrX=156040895, chrY=57227415)

# Peak memory of a child process, measured by a fresh interpreter that only waits for it.
PEAK = ("import resource, subprocess, sys; code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode; "
        "print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)")


def write_intervals(path, n, seed=1):
    """BED6 of `n` intervals: half 100-150 long (reads), half log-uniform 150-5,000 (peaks), on the
    24 human chromosomes in proportion to their size, uniform positions, random order."""
    rng = np.random.default_rng(seed)
    half = n // 2
    lengths = np.concatenate((rng.integers(100, 151, half),
                              np.exp(rng.uniform(np.log(150), np.log(5000), n - half)).astype(np.int64)))
    rng.shuffle(lengths)
    sizes = np.array(list(HUMAN.values()))
    chrom = rng.choice(len(sizes), n, p=sizes / sizes.sum()).astype(np.int32)
    starts = (rng.random(n) * (sizes[chrom] - lengths)).astype(np.int64)
    table = pa.table({
        "chrom": pa.DictionaryArray.from_arrays(chrom, list(HUMAN)).cast(pa.string()),
        "start": starts,
        "end": starts + lengths,
        "name": pa.array(np.full(n, "r")),
        "score": rng.integers(0, 1001, n),
        "strand": pa.DictionaryArray.from_arrays(rng.integers(0, 2, n).astype(np.int8), ["+", "-"]).cast(pa.string()),
    })
    csv.write_csv(table, path, csv.WriteOptions(include_header=False, delimiter="\t", quoting_style="none"))


def timed(func):
    start = time.perf_counter()
    result = func()
    return result, time.perf_counter() - start


def run_measured(command):
    """(wall seconds, peak resident bytes) of `command` in a fresh process."""
    start = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", PEAK, *command], capture_output=True, text=True, check=True)
    seconds = time.perf_counter() - start
    code, peak = map(int, out.stdout.split())
    if code:
        raise SystemExit(f"{command[0]} failed with status {code}")
    return seconds, peak


def bedtools():
    """The bedtools program, installed with apt-get when missing and allowed."""
    if shutil.which("bedtools") is None and shutil.which("apt-get") and os.geteuid() == 0:
        print("installing bedtools with apt-get ...", flush=True)
        subprocess.run(["apt-get", "install", "-y", "-q", "bedtools"], capture_output=True)
    return shutil.which("bedtools")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=10_000_000, help="number of intervals (default 10M)")
    parser.add_argument("--dir", help="folder for the files (default: a temporary one)")
    args = parser.parse_args()
    folder = args.dir or tempfile.mkdtemp(prefix="velkar-bench-")
    bed, sizes_path = os.path.join(folder, "intervals.bed"), os.path.join(folder, "hg38.sizes")
    with open(sizes_path, "w") as out:
        out.writelines(f"{name}\t{size}\n" for name, size in HUMAN.items())
    _, seconds = timed(lambda: write_intervals(bed, args.n))
    megabytes = os.path.getsize(bed) / 1e6
    print(f"-- {args.n:,} intervals, {megabytes:.0f} MB of BED6 (written in {seconds:.1f} s)", flush=True)

    sizes = read_chrom_sizes(sizes_path)
    table, read_seconds = timed(lambda: read_bed(bed, columns=["chrom", "start", "end"]))
    batch, tracks_seconds = timed(lambda: tracks(table, lengths=sizes))
    table = None  # frees the intervals
    runs = sum(rle.num_runs for _, rle in batch.items())
    _, write_seconds = timed(lambda: batch.to_bigwig(os.path.join(folder, "library.bw"), sizes))
    batch = None
    whole = read_seconds + tracks_seconds + write_seconds
    print(f"{'read_bed':<28} {read_seconds:7.2f} s  {read_seconds / whole:4.0%}  {megabytes / read_seconds:6.0f} MB/s")
    print(f"{'tracks':<28} {tracks_seconds:7.2f} s  {tracks_seconds / whole:4.0%}  {runs:,} runs")
    print(f"{'to_bigwig':<28} {write_seconds:7.2f} s  {write_seconds / whole:4.0%}")

    command = [sys.executable, "-m", "velkar", "coverage", bed, "-g", sizes_path, "-o", os.path.join(folder, "cli.bw"),
               "--quiet"]
    cli_seconds, cli_peak = run_measured(command)
    print(f"{'velkar coverage -> .bw':<28} {cli_seconds:7.2f} s  peak {cli_peak / 1e6:7.0f} MB  "
          f"{cli_peak / args.n:5.0f} B/interval  [target: <= 100 B/interval]", flush=True)

    program = bedtools()
    if program is None:
        print("bedtools is not installed: no genomecov baseline")
    else:
        ordered = os.path.join(folder, "sorted.bed")
        sort_seconds, _ = run_measured(["sh", "-c", f"LC_ALL=C sort -k1,1 -k2,2n -S 25% {bed} > {ordered}"])
        genomecov = [program, "genomecov", "-bg", "-i", ordered, "-g", sizes_path]
        bedtools_seconds, bedtools_peak = run_measured(genomecov)
        print(f"{'sort (for bedtools)':<28} {sort_seconds:7.2f} s")
        print(f"{'bedtools genomecov -bg':<28} {bedtools_seconds:7.2f} s  peak {bedtools_peak / 1e6:7.0f} MB")
        print(f"{'velkar vs genomecov':<28} {bedtools_seconds / cli_seconds:7.1f}x faster "
              f"({(sort_seconds + bedtools_seconds) / cli_seconds:.1f}x counting the sort)  [target: >= 10x at 10M]")
    if not args.dir:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
