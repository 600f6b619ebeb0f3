"""Coverage of Parquet files on Dask against one process reading them all.

Writes N human-like intervals (reads and peaks as in bench_coverage, spread
over the 24 human chromosomes in proportion to their sizes) as 25 Parquet
files, then measures in the same run:
- one process: pyarrow.parquet reads every file, velkar.coverage_by_key counts
  (in a fresh interpreter each time, for its peak memory);
- velkar.dask.coverage_by_key on a LocalCluster of two single-threaded worker
  processes, with Dask's worker environment and with a raised mmap threshold:
  wall time (result gathered on the client), peak memory per worker and
  bytes moved between workers;
- the pickle round trip (protocol 5, buffers out of band) of the result;
- whether both results are equal.

    python bench/bench_dask.py            # 50M intervals, best of 2 runs each
    python bench/bench_dask.py --n 10_000_000 --repeat 3
"""

import argparse
import hashlib
import os
import pickle
import subprocess
import sys
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
from bench_coverage import intervals
from common import HUMAN_LENGTHS

FILES = 25
SIZES = HUMAN_LENGTHS


def write_files(folder, n):
    """Each file holds n / 25 intervals of every chromosome, in random order."""
    names = np.array(list(SIZES))
    sizes = np.array(list(SIZES.values()))
    for index in range(FILES):
        count = n // FILES + (index < n % FILES)
        rng = np.random.default_rng(100 + index)
        chrom = rng.choice(len(names), count, p=sizes / sizes.sum())
        starts, ends, _, _ = intervals(count, seed=index)
        # intervals() places starts over 250 Mb; scale them into each chromosome
        starts = starts * sizes[chrom] // 250_000_000
        ends = np.minimum(starts + (ends - starts), sizes[chrom])
        table = pa.table({"chrom": pa.array(names[chrom]), "start": starts, "end": ends})
        pq.write_table(table, os.path.join(folder, f"part-{index:02d}.parquet"))


def digest(batch):
    """A fingerprint of keys, value type and every run end and value."""
    h = hashlib.blake2b(repr((batch.keys.to_pylist(), batch.dtype)).encode())
    for i in range(len(batch)):
        rle = batch[i]
        h.update(np.asarray(rle.ends).data)
        h.update(np.asarray(rle.values).data)
    return h.hexdigest()


SINGLE = """
import sys, time
sys.path.insert(0, {here!r})
import pyarrow.dataset, pyarrow.parquet as pq  # imports are not what is measured
import velkar
from bench_dask import digest
start = time.perf_counter()
table = pq.read_table({folder!r})
batch = velkar.coverage_by_key(table.select(["chrom"]), table["start"], table["end"])
seconds = time.perf_counter() - start
with open("/proc/self/status") as status:
    peak = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))
print(seconds, peak, sum(rle.num_runs for _, rle in batch.items()), digest(batch))
"""


def single_process(folder, repeat):
    """(best seconds, peak bytes, runs, digest) over `repeat` fresh interpreters."""
    code = SINGLE.format(here=os.path.dirname(os.path.abspath(__file__)), folder=folder)
    results = []
    for _ in range(repeat):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
        seconds, peak, runs, fingerprint = out.stdout.split()
        results.append((float(seconds), int(peak), int(runs), fingerprint))
    return min(results)


def restart_high_water():
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")


def high_water():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmHWM"))


def moved_between_workers(dask_worker):
    return sum(entry["total"] for entry in dask_worker.transfer_incoming_log)


def on_dask(folder, repeat, environ=None):
    """(best seconds, peak bytes per worker, bytes moved per run, partitions,
    result) of `repeat` runs on one cluster."""
    import dask
    import dask.dataframe as dd
    from distributed import Client, LocalCluster

    import velkar.dask

    environ = {**dask.config.get("distributed.nanny.pre-spawn-environ"), **(environ or {})}
    cluster_options = dict(n_workers=2, threads_per_worker=1, processes=True, memory_limit=0, dashboard_address=None)
    with (
        dask.config.set({"distributed.nanny.pre-spawn-environ": environ}),
        LocalCluster(**cluster_options) as cluster,
        Client(cluster) as client,
    ):
        client.run(lambda: [__import__(name) for name in ("velkar.dask", "pyarrow.dataset")])  # not measured
        client.run(restart_high_water)
        best = float("inf")
        for _ in range(repeat):
            batch = None  # one result at a time
            start = time.perf_counter()
            frame = dd.read_parquet(folder, columns=["chrom", "start", "end"])
            batch = velkar.dask.coverage_by_key(frame, by="chrom", start="start", end="end", compute=True)
            best = min(best, time.perf_counter() - start)
        peaks = client.run(high_water)
        moved = sum(client.run(moved_between_workers).values()) / repeat
    return best, list(peaks.values()), moved, frame.npartitions, batch


def pickle_round_trip(batch):
    start = time.perf_counter()
    buffers = []
    data = pickle.dumps(batch, protocol=5, buffer_callback=buffers.append)
    back = pickle.loads(data, buffers=buffers)
    seconds = time.perf_counter() - start
    size = len(data) + sum(memoryview(buffer).nbytes for buffer in buffers)
    assert len(back) == len(batch)
    return size, seconds


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--n", type=lambda text: int(text.replace("_", "")), default=50_000_000)
    parser.add_argument("--repeat", type=int, default=2, help="runs of each; the best time counts")
    arguments = parser.parse_args()
    n, repeat = arguments.n, arguments.repeat
    with tempfile.TemporaryDirectory() as folder:
        start = time.perf_counter()
        write_files(folder, n)
        print(
            f"-- {n:,} intervals over 24 chromosomes in {FILES} Parquet files "
            f"({time.perf_counter() - start:.1f} s to write)",
            flush=True,
        )

        single_seconds, single_peak, runs, single_fingerprint = single_process(folder, repeat)
        print(
            f"{'one process: read + coverage_by_key count':<52} {single_seconds:7.2f} s  "
            f"peak {single_peak / 1e9:5.2f} GB  ({runs:,} runs)",
            flush=True,
        )

        # Dask starts workers with MALLOC_TRIM_THRESHOLD_ set, which freezes
        # glibc's mmap threshold at 128 KiB: every engine buffer above it is
        # then mapped and faulted in afresh. The second run raises it.
        for label, environ in [
            ("dask", None),
            ("dask, MALLOC_MMAP_THRESHOLD_=32 MiB", {"MALLOC_MMAP_THRESHOLD_": 32 << 20}),
        ]:
            batch = None  # one result at a time
            dask_seconds, peaks, moved, partitions, batch = on_dask(folder, repeat, environ)
            target = "met" if dask_seconds <= 1.5 * single_seconds else "MISSED"
            print(
                f"{label + ', 2 workers x 1 thread':<52} {dask_seconds:7.2f} s  "
                f"{dask_seconds / single_seconds:5.2f}x one process  [target: <= 1.5x, {target}]"
            )
            worst = max(peaks)
            target = "met" if worst <= single_peak / 2 else "MISSED"
            print(
                f"{'  peak memory per worker':<52} "
                + ", ".join(f"{peak / 1e9:.2f} GB" for peak in peaks)
                + f"  {worst / single_peak:5.2f}x one process  [target: <= 0.5x, {target}]"
            )
            print(f"{'  moved between workers':<52} {moved / 1e9:7.2f} GB  ({partitions} partitions)", flush=True)
            same = digest(batch) == single_fingerprint
            print(f"{'  result equals one process':<52} {same}", flush=True)
            if not same:
                sys.exit(1)

        size, seconds = pickle_round_trip(batch)
        print(
            f"{'pickle round trip of the result (protocol 5)':<52} {seconds:7.2f} s  "
            f"{size / seconds / 1e9:5.2f} GB/s  ({size / 1e9:.2f} GB)"
        )
