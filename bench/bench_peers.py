"""The tasks velkar was compared with its peers on, each against its target.

Data: seeded intervals over the 24 human chromosomes (GRCh38 sizes), half
100-150 long (reads), half log-uniform 150-5,000 (peaks), at uniform
positions over the genome. Times are the best of several runs; peak memory
is measured in a fresh process, from the resident high-water mark after the
inputs are loaded. Thread ratios set pyarrow's CPU pool (the pool velkar's
parallel loops run on) to one worker, then two, in turn three times.

    python bench/bench_peers.py [--n 10000000] [--only NAME ...] [--repeat 3]
"""

import argparse
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
from common import HUMAN_LENGTHS, best_of

CHROMOSOMES = HUMAN_LENGTHS
NAMES = list(CHROMOSOMES)
SIZES = np.array(list(CHROMOSOMES.values()), dtype=np.int64)


def lengths(rng, n):
    half = n // 2
    out = np.concatenate(
        (
            rng.integers(100, 151, half),
            np.exp(rng.uniform(np.log(150), np.log(5000), n - half)).astype(np.int64),
        )
    )
    rng.shuffle(out)
    return out


def genome_intervals(n, seed=1):
    """(table of chrom/start/end/score, chromosome indices): uniform positions over the whole genome."""
    rng = np.random.default_rng(seed)
    width = lengths(rng, n)
    chrom = np.searchsorted(np.cumsum(SIZES), rng.integers(0, SIZES.sum(), n), side="right").astype(np.int32)
    starts = (rng.random(n) * (SIZES[chrom] - width)).astype(np.int64)
    names = pa.DictionaryArray.from_arrays(pa.array(chrom), pa.array(NAMES)).cast(pa.string())
    table = pa.table(
        {"chrom": names, "start": starts, "end": starts + width, "score": rng.integers(0, 100, n, dtype=np.int64)}
    )
    return table


def chr1_intervals(n, seed=3):
    rng = np.random.default_rng(seed)
    width = lengths(rng, n)
    starts = rng.integers(0, CHROMOSOMES["chr1"] - width)
    return starts, starts + width


def columns(table):
    return (
        table.select(["chrom"]),
        table["start"].to_numpy(),
        table["end"].to_numpy(),
        table["score"].combine_chunks(),
    )


def line(name, value, unit, target=None, extra=""):
    verdict = ""
    if target is not None:
        verdict = f"  [target <= {target:g}: {'met' if value <= target else 'MISSED'}]"
    print(f"{name:<58} {value:9.2f} {unit}{verdict}{extra}", flush=True)


def set_threads(count):
    pa.set_cpu_count(count)


def threads_ratio(name, func, repeat, rounds=3):
    """Seconds on one worker over seconds on two, for a parallel path: the
    fastest of `repeat` calls in each setting, the two settings taken in
    turn `rounds` times, so that a spell of load on the host weighs on both
    settings rather than on whichever ran during it."""
    best = {1: float("inf"), 2: float("inf")}
    for _ in range(rounds):
        for threads in (1, 2):
            set_threads(threads)
            best[threads] = min(best[threads], best_of(func, repeat))
    one, two = best[1], best[2]
    line(
        f"  {name}: 1 thread / 2 threads",
        one / two,
        "x",
        extra=f"  [target >= 1.7: {'met' if one / two >= 1.7 else 'MISSED'}]"
        f"  ({one * 1e3:.1f} ms / {two * 1e3:.1f} ms)",
    )


# -- the tasks ---------------------------------------------------------------


def task_coverage(args):
    import velkar

    n = args.n
    keys, starts, ends, score = columns(genome_intervals(n))
    count = lambda: velkar.coverage_by_key(keys, starts, ends)
    weighted = lambda: velkar.coverage_by_key(keys, starts, ends, score)
    line(f"coverage_by_key count, {n:,} intervals", best_of(count, args.repeat) / n * 1e9, "ns/interval", 20)
    line(f"coverage_by_key Int64 sum, {n:,} intervals", best_of(weighted, args.repeat) / n * 1e9, "ns/interval", 30)
    # The floor of any sort-and-sweep: only sorting the 2n bounds, packed as
    # the engine packs them (position * 2 + close), with numpy on one thread.
    bounds = np.concatenate((starts * 2, ends * 2 + 1)).astype(np.uint32)
    line(
        "  (numpy sort of the 2n bounds alone, one thread)",
        best_of(lambda: np.sort(bounds), 1) / n * 1e9,
        "ns/interval",
    )
    large = keys.cast(pa.schema([("chrom", pa.large_string())]))
    line(
        "  (count with LargeUtf8 keys)",
        best_of(lambda: velkar.coverage_by_key(large, starts, ends), args.repeat) / n * 1e9,
        "ns/interval",
    )
    # Categorical chromosomes (pandas, polars) arrive as dictionary columns.
    categorical = pa.table({"chrom": pc.dictionary_encode(keys["chrom"])})
    line(
        "  (count with dictionary keys)",
        best_of(lambda: velkar.coverage_by_key(categorical, starts, ends), args.repeat) / n * 1e9,
        "ns/interval",
    )
    threads_ratio("coverage_by_key count", count, args.repeat)
    threads_ratio("coverage_by_key Int64 sum", weighted, args.repeat)


def task_add(args):
    import velkar

    n = args.n
    a = velkar.coverage_by_key(*columns(genome_intervals(n, seed=1))[:3])
    b = velkar.coverage_by_key(*columns(genome_intervals(n, seed=2))[:3])
    runs = output_runs(a + b)
    seconds = best_of(lambda: a + b, args.repeat)
    line(f"add two genome-wide tracks ({runs / 1e6:.1f}M output runs)", seconds / runs * 1e9, "ns/run", 5)
    threads_ratio("add two tracks", lambda: a + b, args.repeat)


def output_runs(batch):
    return sum(len(batch[i].ends) for i in range(len(batch)))


def task_slice_agg(args):
    import velkar

    # 800,000 intervals on chr1 make the 1.6M-run sequence of the comparison.
    starts, ends = chr1_intervals(800_000)
    track = velkar.coverage(starts, ends)
    rng = np.random.default_rng(5)
    w_starts, w_ends = chr1_intervals(1_000_000, seed=4)
    w_ends = np.minimum(w_ends, len(track))
    order = np.argsort(w_starts, kind="stable")
    sorted_starts, sorted_ends = w_starts[order], w_ends[order]
    shuffled = rng.permutation(len(w_starts))
    random_starts, random_ends = w_starts[shuffled], w_ends[shuffled]
    n = len(w_starts)
    print(f"  (a sequence of {len(track.ends) / 1e6:.2f}M runs, {n:,} windows)")
    sorted_call = lambda: track.slice_agg(sorted_starts, sorted_ends, "mean")
    random_call = lambda: track.slice_agg(random_starts, random_ends, "mean")
    line("slice_agg mean, windows sorted by start", best_of(sorted_call, args.repeat) / n * 1e9, "ns/window", 15)
    line("slice_agg mean, windows in random order", best_of(random_call, args.repeat) / n * 1e9, "ns/window", 40)
    threads_ratio("slice_agg sorted", sorted_call, args.repeat)
    threads_ratio("slice_agg random", random_call, args.repeat)

    # The same over a genome-wide batch: windows name their chromosome.
    keys, starts, ends, _ = columns(genome_intervals(1_000_000))
    batch = velkar.coverage_by_key(keys, starts, ends)
    windows = genome_intervals(n, seed=6)
    w_keys, w_starts, w_ends = windows["chrom"].combine_chunks(), windows["start"].to_numpy(), windows["end"].to_numpy()
    by_key = np.lexsort((w_starts, np.asarray(w_keys.dictionary_encode().indices)))
    arranged = w_keys.take(pa.array(by_key)), w_starts[by_key], w_ends[by_key]
    line(
        "batch slice_agg mean, windows by chromosome, then start",
        best_of(lambda: batch.slice_agg(*arranged, "mean"), args.repeat) / n * 1e9,
        "ns/window",
    )
    line(
        "batch slice_agg mean, windows in random order",
        best_of(lambda: batch.slice_agg(w_keys, w_starts, w_ends, "mean"), args.repeat) / n * 1e9,
        "ns/window",
    )


def task_ranges(args):
    import velkar

    keys, starts, ends, _ = columns(genome_intervals(1_000_000))
    batch = velkar.coverage_by_key(keys, starts, ends)
    runs = output_runs(batch)
    call = lambda: (batch > 3).ranges()
    # A call takes about a millisecond, within the reach of the host's own
    # pauses: the fastest of a few hundred calls (a fraction of a second) is
    # the figure that repeats from run to run.
    repeat = max(args.repeat, 300)
    line(f"(batch > 3).ranges() over {runs / 1e6:.2f}M runs", best_of(call, repeat) / runs * 1e9, "ns/run", 1.5)
    threads_ratio("(batch > 3).ranges()", call, repeat)


# -- peak memory, each in a fresh process --------------------------------------

MEMORY_CODE = """
import sys
sys.path.insert(0, {here!r})
import numpy as np, pyarrow as pa, velkar
from bench_peers import columns, genome_intervals, sizes_table

def high_water():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))

def size(batch):
    return sum(pa.array(batch[i].ends).nbytes + pa.array(batch[i].values).nbytes for i in range(len(batch)))

task = {task!r}
if task == "add":
    a = velkar.coverage_by_key(*columns(genome_intervals({n}, seed=1))[:3])
    b = velkar.coverage_by_key(*columns(genome_intervals({n}, seed=2))[:3])
    inputs = size(a) + size(b)
else:
    keys, starts, ends, _ = columns(genome_intervals({n}))
    lengths = sizes_table()
with open("/proc/self/clear_refs", "w") as refs:
    refs.write("5")  # restart the high-water mark from the current size
before = high_water()
if task == "add":
    out = a + b
elif task == "lengths":
    out = velkar.coverage_by_key(keys, starts, ends, lengths=lengths)
else:
    out = velkar.coverage_by_key(keys, starts, ends)
grown = high_water() - before
print(grown, size(out), inputs if task == "add" else 0)
"""


def sizes_table():
    return pa.table({"chrom": NAMES, "length": SIZES})


def peak_memory(task, n):
    code = MEMORY_CODE.format(here=os.path.dirname(os.path.abspath(__file__)), task=task, n=n)
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
    grown, output, inputs = map(int, out.stdout.split())
    return grown, output, inputs


def task_memory(args):
    for task, name in (("count", "coverage_by_key count"), ("lengths", "coverage_by_key count, lengths=")):
        grown, output, _ = peak_memory(task, args.n)
        line(
            f"peak memory beyond inputs, {name}",
            grown / output,
            "x output",
            1.25,
            f"  ({grown / 2**20:.0f} MiB; output {output / 2**20:.0f} MiB)",
        )
    grown, output, inputs = peak_memory("add", args.n)
    # The inputs are already resident when the mark restarts, so growth is the output plus scratch.
    line(
        "peak memory beyond inputs, adding two tracks",
        grown / output,
        "x output",
        1.25,
        f"  ({grown / 2**20:.0f} MiB; output {output / 2**20:.0f} MiB; inputs {inputs / 2**20:.0f} MiB)",
    )


def task_bandwidth(args):
    """The bound for streaming work: a plain copy of 800 MB, read plus write."""
    src = np.ones(100_000_000, dtype=np.int64)
    dst = np.empty_like(src)
    seconds = best_of(lambda: np.copyto(dst, src), 5)
    line("memory bandwidth, numpy streaming copy", 2 * src.nbytes / seconds / 1e9, "GB/s (read + write)")
    # Every result is fresh memory: its first write waits for the kernel to
    # map and clear each page, the bound of work that writes a large output.
    first = best_of(lambda: np.empty_like(src).fill(1), 3)
    line("writing fresh memory (page faults included), one thread", src.nbytes / first / 1e9, "GB/s")
    line("rewriting memory already mapped, one thread", src.nbytes / best_of(lambda: dst.fill(1), 3) / 1e9, "GB/s")
    # How much faster the kernel clears fresh pages for two threads than for
    # one bounds the thread ratio of any call that writes a large result.
    one, two = (best_of(lambda: copy_to_fresh(src, parts), 3) for parts in (1, 2))
    line(
        "writing fresh memory, two threads",
        src.nbytes / two / 1e9,
        "GB/s",
        extra=f"  (1 thread / 2 threads: {one / two:.2f}x)",
    )


def copy_to_fresh(src, parts):
    """Copies `src` into fresh memory in `parts` threads (numpy's copy lets go of the lock)."""
    chunk = len(src) // parts
    threads = [
        threading.Thread(target=lambda i=i: np.copyto(np.empty(chunk, src.dtype), src[i * chunk : (i + 1) * chunk]))
        for i in range(parts)
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


TASKS = {
    "bandwidth": task_bandwidth,
    "coverage": task_coverage,
    "memory": task_memory,
    "add": task_add,
    "slice_agg": task_slice_agg,
    "ranges": task_ranges,
}

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=10_000_000, help="intervals for the genome-wide tasks")
    parser.add_argument("--only", nargs="*", choices=list(TASKS), default=list(TASKS))
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    print(f"load average {os.getloadavg()[0]:.2f}; {time.strftime('%H:%M:%S')}")
    for name in args.only:
        print(f"-- {name}")
        TASKS[name](args)
        set_threads(os.cpu_count() or 2)
