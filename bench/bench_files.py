"""BED -> bigWig and back: read_bed, tracks, velkar's bigWig writer and reader and the `velkar`
commands on human-like intervals, each against a reference measured in the same run:
pyBigWig for writing and reading bigWig files (velkar's previous bigWig library), and
`bedtools genomecov -bg` on the same file when bedtools is installed.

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
import pyarrow.compute as pc
import pyarrow.csv as csv
from common import HUMAN_LENGTHS

from velkar import read_bed, read_bigwig, read_chrom_sizes, tracks
from velkar.records import batch_of_tracks, track_from_records

HUMAN = HUMAN_LENGTHS
RECORD = np.dtype([("start", np.int64), ("end", np.int64), ("value", np.float64)])

# Peak memory of a child process, measured by a fresh interpreter that only waits for it.
PEAK = (
    "import resource, subprocess, sys; code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode; "
    "usage = resource.getrusage(resource.RUSAGE_CHILDREN); "
    "print(code, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime)"
)


def write_intervals(path, n, seed=1):
    """BED6 of `n` intervals: half 100-150 long (reads), half log-uniform 150-5,000 (peaks), on the
    24 human chromosomes in proportion to their size, uniform positions, random order."""
    rng = np.random.default_rng(seed)
    half = n // 2
    lengths = np.concatenate(
        (rng.integers(100, 151, half), np.exp(rng.uniform(np.log(150), np.log(5000), n - half)).astype(np.int64))
    )
    rng.shuffle(lengths)
    sizes = np.array(list(HUMAN.values()))
    chrom = rng.choice(len(sizes), n, p=sizes / sizes.sum()).astype(np.int32)
    starts = (rng.random(n) * (sizes[chrom] - lengths)).astype(np.int64)
    table = pa.table(
        {
            "chrom": pa.DictionaryArray.from_arrays(chrom, list(HUMAN)).cast(pa.string()),
            "start": starts,
            "end": starts + lengths,
            "name": pa.array(np.full(n, "r")),
            "score": rng.integers(0, 1001, n),
            "strand": pa.DictionaryArray.from_arrays(rng.integers(0, 2, n).astype(np.int8), ["+", "-"]).cast(
                pa.string()
            ),
        }
    )
    csv.write_csv(table, path, csv.WriteOptions(include_header=False, delimiter="\t", quoting_style="none"))


class Seconds(float):
    """Wall-clock seconds that also carry the CPU seconds of all threads: on a machine other
    work shares, wall time grows with the load while the CPU time stays the work done."""

    def __new__(cls, wall, cpu):
        out = super().__new__(cls, wall)
        out.cpu = cpu
        return out


def timed(func):
    start, cpu = time.perf_counter(), time.process_time()
    result = func()
    return result, Seconds(time.perf_counter() - start, time.process_time() - cpu)


def run_measured(command):
    """(Seconds, peak resident bytes) of `command` in a fresh process."""
    start = time.perf_counter()
    out = subprocess.run([sys.executable, "-c", PEAK, *command], capture_output=True, text=True, check=True)
    seconds = time.perf_counter() - start
    code, peak, cpu = out.stdout.split()
    if int(code):
        raise SystemExit(f"{command[0]} failed with status {code}")
    return Seconds(seconds, float(cpu)), int(peak)


def bedtools():
    """The bedtools program, installed with apt-get when missing and allowed."""
    if shutil.which("bedtools") is None and shutil.which("apt-get") and os.geteuid() == 0:
        print("installing bedtools with apt-get ...", flush=True)
        subprocess.run(["apt-get", "install", "-y", "-q", "bedtools"], capture_output=True)
    return shutil.which("bedtools")


def on_threads(count, func):
    """func() with the worker pool at `count` threads."""
    previous = pa.cpu_count()
    pa.set_cpu_count(count)
    try:
        return timed(func)
    finally:
        pa.set_cpu_count(previous)


# The reference: bigWig files through pyBigWig, fed and read the way velkar did before it had
# its own writer and reader (numpy arrays per chromosome in, one record tuple per run out).


def pybigwig_write(batch, path, sizes):
    import pyBigWig

    out = pyBigWig.open(path, "w")
    out.addHeader(sorted(sizes.items(), key=lambda item: item[0].encode()))
    for (name,), rle in sorted(batch.items(), key=lambda item: item[0][0].encode()):
        values = pa.array(rle.values).cast(pa.float64())
        keep = pc.and_(pc.is_valid(values), pc.not_equal(values, 0))
        starts, ends = pa.array(rle.starts).filter(keep), pa.array(rle.ends).filter(keep)
        if len(starts):
            out.addEntries(
                [name] * len(starts),
                starts.to_numpy(),
                ends=ends.to_numpy(),
                values=values.filter(keep).to_numpy(),
                validate=False,
            )
    out.close()


def pybigwig_read(path):
    import pyBigWig

    reader = pyBigWig.open(path)
    names, rles = [], []
    for name, length in reader.chroms().items():
        records = np.fromiter(reader.intervals(name) or (), RECORD)
        names.append(name)
        rles.append(
            track_from_records(records["start"], records["end"], records["value"].astype(np.float32), length, 0)
        )
    reader.close()
    return batch_of_tracks(names, rles)


def log2ratio(a, b):
    return ((a + 1.0) / (b + 1.0)).map(pc.log2, backend="pyarrow")


def line(name, seconds, extra=""):
    cpu = f"(cpu {seconds.cpu:6.2f} s)" if isinstance(seconds, Seconds) else ""
    print(f"{name:<36} {seconds:7.2f} s {cpu:>16}  {extra}", flush=True)


def versus(ours, reference, target):
    return f"{reference / ours:5.1f}x faster than pyBigWig ({reference:.2f} s)  [target: {target}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=10_000_000, help="number of intervals (default 10M)")
    parser.add_argument("--dir", help="folder for the files (default: a temporary one)")
    args = parser.parse_args()
    folder = args.dir or tempfile.mkdtemp(prefix="velkar-bench-")
    bed, sizes_path = os.path.join(folder, "intervals.bed"), os.path.join(folder, "hg38.sizes")
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    with open(sizes_path, "w") as out:
        out.writelines(f"{name}\t{size}\n" for name, size in HUMAN.items())
    _, seconds = timed(lambda: write_intervals(bed, args.n))
    megabytes = os.path.getsize(bed) / 1e6
    threads = pa.cpu_count()
    print(
        f"-- {args.n:,} intervals, {megabytes:.0f} MB of BED6 (written in {seconds:.1f} s), {threads} threads",
        flush=True,
    )

    sizes = read_chrom_sizes(sizes_path)
    size_of = dict(zip(sizes.column("chrom").to_pylist(), sizes.column("length").to_pylist()))
    table, read_seconds = timed(lambda: read_bed(bed, columns=["chrom", "start", "end"]))
    batch, tracks_seconds = timed(lambda: tracks(table, lengths=sizes))
    half = tracks(table.slice(0, args.n // 2), lengths=sizes)
    table = None  # frees the intervals
    runs = sum(rle.num_runs for _, rle in batch.items())
    _, write_seconds = timed(lambda: batch.to_bigwig(path("velkar.bw"), sizes))
    whole = read_seconds + tracks_seconds + write_seconds
    print(f"{'read_bed':<36} {read_seconds:7.2f} s  {read_seconds / whole:4.0%}  {megabytes / read_seconds:6.0f} MB/s")
    print(f"{'tracks':<36} {tracks_seconds:7.2f} s  {tracks_seconds / whole:4.0%}  {runs:,} runs")
    print(f"{'to_bigwig':<36} {write_seconds:7.2f} s  {write_seconds / whole:4.0%}", flush=True)

    print(f"-- bigWig, a track of {runs:,} runs", flush=True)
    _, reference_write = timed(lambda: pybigwig_write(batch, path("pybigwig.bw"), size_of))
    _, one_thread = on_threads(1, lambda: batch.to_bigwig(path("velkar1.bw"), sizes))
    _, all_threads = on_threads(threads, lambda: batch.to_bigwig(path("velkar.bw"), sizes))
    line("pyBigWig write", reference_write)
    line("to_bigwig, 1 thread", one_thread)
    line(
        f"to_bigwig, {threads} threads",
        all_threads,
        f"{versus(all_threads, reference_write, '>= 8x on 2 threads')}; "
        f"{one_thread / all_threads:.2f}x from 1 thread  [target: >= 1.7x]",
    )
    ours_size, theirs_size = os.path.getsize(path("velkar.bw")), os.path.getsize(path("pybigwig.bw"))
    print(
        f"{'file size':<36} {ours_size / 1e6:7.1f} MB  {ours_size / theirs_size - 1:+.1%} against pyBigWig's "
        f"{theirs_size / 1e6:.1f} MB  [target: within 10%]",
        flush=True,
    )
    _, reference_read = timed(lambda: pybigwig_read(path("velkar.bw")))
    back, read_back = timed(lambda: read_bigwig(path("velkar.bw")))
    line("pyBigWig read", reference_read)
    line("read_bigwig", read_back, versus(read_back, reference_read, ">= 8x"))
    exact = all(rle.equals(batch.get(name).cast("Float32")) for (name,), rle in back.items())
    print(f"{'exact round trip':<36} {exact}", flush=True)
    back = None

    print("-- bedGraph", flush=True)
    _, plain = timed(lambda: batch.to_bedgraph(path("velkar.bedgraph")))
    _, packed = timed(lambda: batch.to_bedgraph(path("velkar.bedgraph.gz")))
    line("to_bedgraph", plain)
    line("to_bedgraph .gz", packed, f"{packed / plain:5.1f}x the plain write  [target: <= 1.5x]")

    print("-- the velkar command", flush=True)
    half.to_bigwig(path("half.bw"), sizes)
    compare = [
        sys.executable,
        "-m",
        "velkar",
        "compare",
        path("velkar.bw"),
        path("half.bw"),
        "-o",
        path("ratio.bw"),
        "--op",
        "log2ratio",
        "--quiet",
    ]
    compare_seconds, compare_peak = run_measured(compare)

    def reference_compare():
        pybigwig_write(
            log2ratio(pybigwig_read(path("velkar.bw")), pybigwig_read(path("half.bw"))),
            path("ratio-pybigwig.bw"),
            size_of,
        )

    _, reference_seconds = timed(reference_compare)
    batch = half = None
    line(
        "compare --op log2ratio",
        compare_seconds,
        f"peak {compare_peak / 1e6:.0f} MB  {reference_seconds / compare_seconds:5.1f}x faster than with pyBigWig's reading and writing "
        f"({reference_seconds:.2f} s)  [target: >= 5x]",
    )

    command = [sys.executable, "-m", "velkar", "coverage", bed, "-g", sizes_path, "-o", path("cli.bw"), "--quiet"]
    cli_seconds, cli_peak = run_measured(command)
    line(
        "coverage -> .bw",
        cli_seconds,
        f"peak {cli_peak / 1e6:7.0f} MB  {cli_peak / args.n:5.0f} B/interval  [target: <= 100 B/interval]",
    )

    program = bedtools()
    if program is None:
        print("bedtools is not installed: no genomecov baseline")
    else:
        ordered = path("sorted.bed")
        sort_seconds, _ = run_measured(["sh", "-c", f"LC_ALL=C sort -k1,1 -k2,2n -S 25% {bed} > {ordered}"])
        genomecov = [program, "genomecov", "-bg", "-i", ordered, "-g", sizes_path]
        bedtools_seconds, bedtools_peak = run_measured(genomecov)
        line("sort (for bedtools)", sort_seconds)
        line("bedtools genomecov -bg", bedtools_seconds, f"peak {bedtools_peak / 1e6:7.0f} MB")
        print(
            f"{'velkar coverage vs genomecov':<36} {bedtools_seconds / cli_seconds:7.1f}x faster "
            f"({(sort_seconds + bedtools_seconds) / cli_seconds:.1f}x counting the sort)  [target: >= 10x at 10M]"
        )
    if not args.dir:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
