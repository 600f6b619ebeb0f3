"""runmean(1000) and runmax(1000) of a random Float64 sequence of 1M runs (mean run length
50), in ns per input run, beside the dense numpy method on the expanded positions measured in
the same run: a cumulative sum for the mean; sliding_window_view(...).max(axis=1) for the max,
timed on a slice of the positions and scaled (the whole view would take minutes).

A running mean of random values differs at nearly every position, so its result holds about
one run per position (50M here, 800 MB of ends and values): its time follows the output runs,
and no per-input-run target can be met by writing that much memory."""

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

from common import best_of, random_runs
from velkar import Rle

N_RUNS = 1_000_000
K = 1_000
MAX_SLICE = 2_000_000
TARGET_NS_PER_RUN = 30
TARGET_SPEEDUP = 10

rng = np.random.default_rng(7)
rle = Rle(random_runs(rng, N_RUNS, 50), rng.random(N_RUNS))
dense = np.asarray(rle.to_dense())
n = len(dense)


def numpy_mean():
    total = np.concatenate(([0.0], np.cumsum(dense)))
    return (total[K:] - total[:-K]) / K


def numpy_max_slice():
    return sliding_window_view(dense[: MAX_SLICE + K - 1], K).max(axis=1)


print(f"{N_RUNS:,} runs, {n:,} positions, k = {K:,}")
rows = [
    ("runmean", lambda: rle.runmean(K), best_of(numpy_mean, repeat=3), "cumulative sum"),
    ("runmax", lambda: rle.runmax(K), best_of(numpy_max_slice, repeat=3) * (n - K + 1) / MAX_SLICE,
     "sliding_window_view max (scaled)"),
]
for name, call, numpy_seconds, numpy_name in rows:
    result = call()
    seconds = best_of(call, repeat=3)
    ns_per_run = seconds / N_RUNS * 1e9
    speedup = numpy_seconds / seconds
    met = ns_per_run <= TARGET_NS_PER_RUN and speedup >= TARGET_SPEEDUP
    print(
        f"{name}({K}): {seconds * 1e3:8.1f} ms  {ns_per_run:7.1f} ns/input run  {len(result.runs):,} output runs  "
        f"numpy {numpy_name} {numpy_seconds * 1e3:8.1f} ms  {speedup:6.1f}x  "
        f"[target: <= {TARGET_NS_PER_RUN} ns/run and >= {TARGET_SPEEDUP}x numpy: {'met' if met else 'MISSED'}]",
        flush=True,
    )
