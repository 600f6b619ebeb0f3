"""BAM -> bigWig: `velkar coverage x.bam -o x.bw` against the tools users run for it, in the
same run and interleaved: mosdepth (per base), megadepth --bigwig, deepTools bamCoverage
--binSize 1 and bedtools genomecov -ibam -bg, each that is installed (--install-deeptools
puts deepTools into a virtual environment of its own beside the cached BAM). Prints each
tool's best wall time, its peak memory and its ratio to velkar, and velkar on 1 and 2
threads.

The BAM (coordinate-sorted, indexed, single-end 100-150 bp reads over the human chromosome
sizes, random bases and qualities) is made once with pysam and kept in the cache folder:

    python bench/bench_alignments.py                 # 20M reads (the first run makes the BAM)
    python bench/bench_alignments.py --reads 2000000
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
import pysam
from common import HUMAN_LENGTHS

# Peak memory of a child process, measured by a fresh interpreter that only waits for it.
PEAK = (
    "import resource, subprocess, sys; code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL).returncode; "
    "print(code, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)"
)
CHUNK = 1_000_000  # reads per SAM text chunk handed to samtools


def make_bam(path, reads, seed=1):
    """A sorted, indexed BAM of `reads` single-end reads, 100-150 bp, on both strands, spread
    over the chromosomes in proportion to their length."""
    rng = np.random.default_rng(seed)
    sizes = np.array(list(HUMAN_LENGTHS.values()))
    per_chromosome = rng.multinomial(reads, sizes / sizes.sum())
    bases = "".join(rng.choice(list("ACGT"), 1 << 16))
    qualities = "".join(rng.choice(list("FFFF:,#"), 1 << 16))
    header = "@HD\tVN:1.6\tSO:coordinate\n" + "".join(
        f"@SQ\tSN:{name}\tLN:{length}\n" for name, length in HUMAN_LENGTHS.items()
    )
    folder = tempfile.mkdtemp(dir=os.path.dirname(path))
    parts = []
    number = 0
    for (name, length), n in zip(HUMAN_LENGTHS.items(), per_chromosome):
        lengths = rng.integers(100, 151, n)
        starts = np.sort((rng.random(n) * (length - 150)).astype(np.int64))  # every read inside
        flags = np.where(rng.random(n) < 0.5, 0, 16)
        offsets = rng.integers(0, (1 << 16) - 151, n)
        for first in range(0, n, CHUNK):
            text = os.path.join(folder, "part.sam")
            with open(text, "w") as out:
                out.write(header)
                for start, size, flag, at in zip(
                    starts[first : first + CHUNK].tolist(),
                    lengths[first : first + CHUNK].tolist(),
                    flags[first : first + CHUNK].tolist(),
                    offsets[first : first + CHUNK].tolist(),
                ):
                    number += 1
                    out.write(
                        f"r{number}\t{flag}\t{name}\t{start + 1}\t60\t{size}M\t*\t0\t0\t"
                        f"{bases[at : at + size]}\t{qualities[at : at + size]}\n"
                    )
            part = os.path.join(folder, f"{len(parts):04d}.bam")
            pysam.view("-b", "-@", "2", "-o", part, text, catch_stdout=False)
            parts.append(part)
            print(f"  made {number:,} of {reads:,} reads", file=sys.stderr, flush=True)
    pysam.cat("-o", path + ".tmp", *parts, catch_stdout=False)
    os.replace(path + ".tmp", path)
    pysam.index(path)
    shutil.rmtree(folder)


def deeptools_environment(cache):
    """The bin folder of a virtual environment holding deepTools, made once."""
    folder = os.path.join(cache, "deeptools-venv")
    if not os.path.exists(os.path.join(folder, "bin", "bamCoverage")):
        subprocess.run([sys.executable, "-m", "venv", folder], check=True)
        subprocess.run(
            [os.path.join(folder, "bin", "python"), "-m", "pip", "install", "--quiet", "deeptools"], check=True
        )
    return os.path.join(folder, "bin")


def commands(bam, out, cache, threads):
    """{name: argv} of every tool that is installed."""
    velkar = [sys.executable, "-m", "velkar", "coverage", bam, "-o", os.path.join(out, "velkar.bw"), "-q"]
    tools = {
        f"velkar coverage ({threads} threads)": velkar + ["--threads", str(threads)],
        "velkar coverage (1 thread)": velkar + ["--threads", "1"],
    }
    if shutil.which("mosdepth"):
        tools["mosdepth (per base)"] = ["mosdepth", "-t", str(threads), os.path.join(out, "mosdepth"), bam]
    if shutil.which("megadepth"):
        tools["megadepth --bigwig"] = [
            "megadepth",
            bam,
            "--bigwig",
            "--threads",
            str(threads),
            "--prefix",
            os.path.join(out, "megadepth"),
        ]
    deeptools = os.path.join(cache, "deeptools-venv", "bin", "bamCoverage")
    if os.path.exists(deeptools) or shutil.which("bamCoverage"):
        tools["bamCoverage --binSize 1"] = [
            deeptools if os.path.exists(deeptools) else "bamCoverage",
            "-b", bam, "-o", os.path.join(out, "deeptools.bw"), "--binSize", "1", "-p", str(threads),
        ]  # fmt: skip
    if shutil.which("bedtools"):
        tools["bedtools genomecov -ibam -bg"] = [
            "sh", "-c", f"bedtools genomecov -ibam {bam} -bg > {os.path.join(out, 'bedtools.bedgraph')}",
        ]  # fmt: skip
    return tools


def measure(argv, timeout=None):
    """(wall seconds, peak resident bytes) of one run; (inf, 0) when it passes `timeout`
    seconds, and then the tool and its children are stopped."""
    start = time.perf_counter()
    # Its own session, so that a timeout stops the tool's whole process group.
    with subprocess.Popen(
        [sys.executable, "-c", PEAK, *argv], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        start_new_session=True,
    ) as process:  # fmt: skip
        try:
            stdout, stderr = process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            return float("inf"), 0
    seconds = time.perf_counter() - start
    result = subprocess.CompletedProcess(argv, process.returncode, stdout, stderr)
    code, peak = result.stdout.split()
    if code != "0":
        raise RuntimeError(f"{argv[0]} failed with status {code}: {result.stderr}")
    return seconds, int(peak)


def breakdown(bam, out):
    """Where velkar's time goes, on one thread, each step timed in this process: inflating
    the BGZF blocks (Python's zlib, the same library htslib uses here), inflating and decoding
    the records (samtools view -c), all of that plus each alignment's blocks and the sweep
    (read_alignments), and writing the bigWig."""
    import gzip

    from velkar import read_alignments

    def inflate():
        with gzip.open(bam) as handle:
            while handle.read(1 << 24):
                pass

    steps = {
        "inflate (zlib)": inflate,
        "inflate + decode (samtools view -c)": lambda: pysam.view("-c", bam),
        "inflate + decode + blocks + sweep": lambda: read_alignments(bam, threads=1),
    }
    print("where the time goes, one thread:")
    for name, step in steps.items():
        start = time.perf_counter()
        step()
        print(f"  {name:<40} {time.perf_counter() - start:8.2f} s")
    batch = read_alignments(bam)
    start = time.perf_counter()
    batch.to_bigwig(os.path.join(out, "breakdown.bw"))
    print(f"  {'write the bigWig (' + format(batch.to_arrow().num_rows, ',') + ' runs)':<40} "
          f"{time.perf_counter() - start:8.2f} s")  # fmt: skip


def agreement(out):
    """Whether the peers' outputs hold velkar's values base for base (Float32 in bigWig)."""
    import pyarrow as pa

    from velkar import read_bedgraph, read_bigwig

    ours = read_bigwig(os.path.join(out, "velkar.bw"))
    lengths = dict(zip(*(pa.table(ours.lengths()).column(i).to_pylist() for i in (0, 1))))
    others = {
        "bamCoverage": lambda: read_bigwig(os.path.join(out, "deeptools.bw")),
        "bedtools": lambda: read_bedgraph(os.path.join(out, "bedtools.bedgraph"), lengths=lengths),
        "mosdepth": lambda: read_bedgraph(os.path.join(out, "mosdepth.per-base.bed.gz"), lengths=lengths),
        "megadepth": lambda: read_bigwig(os.path.join(out, "megadepth.all.bw")),
    }
    for name, read in others.items():
        try:
            theirs = read()
        except (OSError, ValueError):
            continue
        differing = [
            key
            for key, rle in ours.items()
            if theirs.get(key) is None or not np.asarray((theirs.get(key) == rle).values).all()
        ]
        print(f"{name}: {'the same values at every base' if not differing else f'differs on {differing}'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reads", type=int, default=20_000_000)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "velkar-bench-alignments"))
    parser.add_argument("--rounds", type=int, default=2, help="interleaved rounds; the best time counts")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--timeout", type=float, help="seconds after which a tool is stopped and reported as such")
    parser.add_argument("--install-deeptools", action="store_true", help="pip install deepTools into the cache")
    args = parser.parse_args()
    os.makedirs(args.cache, exist_ok=True)
    bam = os.path.join(args.cache, f"reads-{args.reads}.bam")
    if not os.path.exists(bam + ".bai"):
        print(f"making {bam} (once)", file=sys.stderr)
        start = time.perf_counter()
        make_bam(bam, args.reads)
        print(f"  took {time.perf_counter() - start:.0f} s", file=sys.stderr)
    if args.install_deeptools:
        deeptools_environment(args.cache)
    out = tempfile.mkdtemp(dir=args.cache)
    try:
        tools = commands(bam, out, args.cache, args.threads)
        best = {name: (float("inf"), 0) for name in tools}
        for _ in range(args.rounds):
            for name, argv in tools.items():
                seconds, peak = measure(argv, args.timeout)
                best[name] = (min(best[name][0], seconds), max(best[name][1], peak))
        size = os.path.getsize(bam)
        print(f"{args.reads:,} single-end reads, BAM of {size / 2**20:,.0f} MiB, best of {args.rounds} rounds")
        reference = best[f"velkar coverage ({args.threads} threads)"][0]
        for name, (seconds, peak) in best.items():
            if seconds == float("inf"):
                print(f"{name:<36} stopped after {args.timeout:.0f} s")
                continue
            print(f"{name:<36} {seconds:8.2f} s  {peak / 2**20:8.0f} MiB  {seconds / reference:6.2f}x velkar's time")
        one = best["velkar coverage (1 thread)"][0]
        print(f"velkar from the second thread: {one / reference:.2f}x")
        agreement(out)
        breakdown(bam, out)
    finally:
        shutil.rmtree(out)


if __name__ == "__main__":
    main()
