"""Signal matrices: velkar.matrix against deepTools' computeMatrix, and the matrix step alone.

Two bigWig files of genome-wide coverage (reads spread over the human chromosomes, more of
them around the regions' starts), 20,000 regions (genes of 1-20 kb on both strands), and
the scale-regions layout of 2 kb flanks around a 6 kb body in 100 bp bins: 100 bins per
region and track.

- end to end: `velkar.matrix` of the two files and the BED file, against deepTools'
  `computeMatrix scale-regions` with the same layout on every core (installed into this
  environment with pip when missing, unless --no-install);
- the matrix step alone, from RleBatch tracks already read: the engine call per track,
  per region and track, against the bins aggregated as slices (numpy building every bin's
  bounds, then one batch slice_agg call: how RleBatch.profile worked before).

    python bench/bench_matrix.py [--regions 20000] [--reads 4000000] [--no-deeptools]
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
from common import HUMAN_LENGTHS, best_of, report

import velkar

LAYOUT = {"upstream": 2000, "downstream": 2000, "body_length": 6000, "bin_size": 100}


def make_inputs(folder, n_regions, n_reads, seed=5):
    rng = np.random.default_rng(seed)
    chroms = np.array(list(HUMAN_LENGTHS))
    sizes = np.array(list(HUMAN_LENGTHS.values()))
    weights = sizes / sizes.sum()
    region_chrom = rng.choice(len(chroms), n_regions, p=weights)
    lengths = rng.integers(1_000, 20_000, n_regions)
    starts = (rng.random(n_regions) * (sizes[region_chrom] - lengths - 10_000)).astype(np.int64) + 5_000
    strands = rng.choice(["+", "-"], n_regions)
    order = np.lexsort((starts, region_chrom))
    region_chrom, starts, lengths, strands = region_chrom[order], starts[order], lengths[order], strands[order]
    bed = os.path.join(folder, "genes.bed")
    with open(bed, "w") as out:
        for i, (c, s, n, st) in enumerate(zip(chroms[region_chrom], starts, lengths, strands)):
            out.write(f"{c}\t{s}\t{s + n}\tgene{i}\t0\t{st}\n")
    paths = []
    for name, enriched in (("chip", 0.3), ("input", 0.0)):
        read_chrom = rng.choice(len(chroms), n_reads, p=weights)
        read_start = (rng.random(n_reads) * (sizes[read_chrom] - 200)).astype(np.int64)
        # A share of the reads piles up around the regions' 5' ends.
        near = rng.random(n_reads) < enriched
        pick = rng.integers(0, n_regions, near.sum())
        five = np.where(strands[pick] == "+", starts[pick], starts[pick] + lengths[pick])
        read_chrom[near] = region_chrom[pick]
        read_start[near] = np.clip(
            five + rng.normal(0, 500, near.sum()).astype(np.int64), 0, sizes[region_chrom[pick]] - 200
        )
        table = pa.table({"chrom": pa.array(chroms[read_chrom]), "start": read_start, "end": read_start + 150})
        batch = velkar.tracks(table, lengths=dict(HUMAN_LENGTHS))
        path = os.path.join(folder, f"{name}.bw")
        batch.to_bigwig(path)
        paths.append(path)
        print(f"{name}.bw: {os.path.getsize(path) / 1e6:.1f} MB", flush=True)
    return paths, bed


def compute_matrix_command(install):
    found = shutil.which("computeMatrix", path=os.path.dirname(sys.executable)) or shutil.which("computeMatrix")
    if found or not install:
        return found
    print("installing deepTools with pip ...", flush=True)
    subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "deeptools"], check=True)
    return shutil.which("computeMatrix", path=os.path.dirname(sys.executable))


def slices_baseline(batch, regions, bins):
    """Every bin's bounds built with numpy, then one batch slice_agg call: the bins of
    RleBatch.profile before the matrix engine, for one track."""
    starts = np.asarray(regions.column("start"), dtype=np.int64)
    ends = np.asarray(regions.column("end"), dtype=np.int64)
    steps = np.arange(bins + 1, dtype=np.int64)[None, :]
    whole, part = np.divmod((ends - starts)[:, None], bins)
    bounds = starts[:, None] + whole * steps + (part * steps) // bins
    keys = regions.select(["chrom"]).take(pa.array(np.repeat(np.arange(len(starts)), bins)))
    return np.asarray(batch.slice_agg(keys, bounds[:, :-1].ravel(), bounds[:, 1:].ravel(), "mean"))


def runs_per_region(batch, regions, flank):
    """The mean number of runs a region and its flanks overlap: the work of its row."""
    total = 0
    for (chrom,), rle in batch.items():
        ends = np.asarray(rle.ends)
        on = regions.filter(pa.compute.equal(regions.column("chrom"), chrom))
        first = np.maximum(np.asarray(on.column("start")) - flank, 0)
        last = np.asarray(on.column("end")) + flank
        total += int((np.searchsorted(ends, last) - np.searchsorted(ends, first, side="right") + 1).sum())
    return total / max(regions.num_rows, 1)


def best_cpu_time(func, repeat):
    """The least CPU time of `repeat` calls, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.process_time()
        func()
        best = min(best, time.process_time() - start)
    return best


def equal_rows(ours, theirs):
    """How many regions have the same row in both matrices, matched by position. The few
    that differ differ in one bin boundary of the scaled body, which computeMatrix places
    with floating-point arithmetic (numpy's linspace) and velkar with integers."""

    def rows(m):
        keys = zip(*(m.regions.column(name).to_pylist() for name in ("chrom", "start", "end", "strand")))
        return dict(zip(keys, m.values))

    mine = rows(ours)
    return sum(
        key in mine and np.allclose(mine[key], row, atol=1e-4, equal_nan=True) for key, row in rows(theirs).items()
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--regions", type=int, default=20_000)
    parser.add_argument("--reads", type=int, default=4_000_000, help="reads per track")
    parser.add_argument("--no-deeptools", action="store_true", help="skip deepTools' computeMatrix")
    parser.add_argument("--no-install", action="store_true", help="never pip install deepTools")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        (chip, control), bed = make_inputs(folder, args.regions, args.reads)
        n = args.regions
        print(f"{n} regions x 2 tracks x 100 bins, {os.cpu_count()} cores")

        start = time.perf_counter()
        m = velkar.matrix([chip, control], bed, **LAYOUT)
        ours = time.perf_counter() - start
        assert m.values.shape == (n, 200)
        deeptools = None
        command = None if args.no_deeptools else compute_matrix_command(not args.no_install)
        if command:
            out = os.path.join(folder, "deeptools.gz")
            argv = [command, "scale-regions", "-S", chip, control, "-R", bed, "-b", "2000", "-a", "2000"]
            argv += ["-m", "6000", "-bs", "100", "-o", out, "-p", str(os.cpu_count()), "--quiet"]
            start = time.perf_counter()
            subprocess.run(argv, check=True)
            deeptools = time.perf_counter() - start
            theirs = velkar.read_matrix(out)
            print(f"rows equal to deepTools' (it orders rows its own way): {equal_rows(m, theirs)} of {n}")
        report(
            "velkar.matrix, 2 bigWig files (end to end)",
            ours,
            per=2 * n,
            unit="region-track",
            baseline=deeptools,
            baseline_name="deepTools computeMatrix",
            target=">= 20x faster than computeMatrix",
        )

        # The matrix step alone, from tracks already read.
        batch = velkar.read_bigwig(chip, fill=None)
        print(f"runs per region with its flanks: {runs_per_region(batch, m.regions, 2000):.0f}")
        regions = m.regions
        starts = np.asarray(regions.column("start"), dtype=np.int64)
        ends = np.asarray(regions.column("end"), dtype=np.int64)
        minus = np.asarray(pa.compute.equal(regions.column("strand"), "-"), dtype=np.uint8)
        out = np.empty((n, 100))
        engine = dict(mode="scale-regions", reference_point="TSS", upstream=2000, downstream=2000, unscaled_5prime=0)
        engine.update(unscaled_3prime=0, bin_size=100, body_bins=60, widen_empty_bins=True, skip_short_bodies=True)
        chrom = regions.column("chrom")
        step = best_of(
            lambda: batch._matrix_rows(chrom, starts, ends, minus, out, 0, agg="mean", missing_as_zero=False, **engine),
            10,
        )
        body = regions.select(["chrom", "start", "end"])
        slices = best_of(lambda: slices_baseline(batch, body, 100), 3)
        report(
            "matrix step, one track (engine call)",
            step,
            per=n,
            unit="region",
            baseline=slices,
            baseline_name="numpy bounds + slice_agg",
            target="<= 1 us per region and track",
        )
        few = slice(0, 2000)
        small = best_of(
            lambda: batch._matrix_rows(
                chrom[few], starts[few], ends[few], minus[few], out[few], 0, agg="mean", missing_as_zero=False, **engine
            ),
            20,
        )
        report("matrix step, 2,000 regions, one track", small, per=2000, unit="region", target="about 2 ms")
        # The CPU time of one thread: on a machine shared with other work (as the 2-core
        # machine of the figures in the docs was), what the step itself costs.
        pa.set_cpu_count(1)
        cpu = best_cpu_time(
            lambda: batch._matrix_rows(chrom, starts, ends, minus, out, 0, agg="mean", missing_as_zero=False, **engine),
            10,
        )
        pa.set_cpu_count(os.cpu_count())
        report("matrix step, one track, one thread (CPU time)", cpu, per=n, unit="region", target="<= 1 us per region")
        profile = best_of(lambda: batch.profile(body, bins=100), 3)
        report("RleBatch.profile, 100 bins", profile, per=n, unit="region", baseline=slices, baseline_name="slices")


if __name__ == "__main__":
    main()
