"""Timing helpers shared by the benchmark scripts."""

import time

import numpy as np


def best_of(func, repeat=5):
    """The fastest of `repeat` timed calls, in seconds."""
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        func()
        best = min(best, time.perf_counter() - start)
    return best


def random_runs(rng, n_runs, mean_length):
    """Run lengths >= 1 with the given mean."""
    return rng.integers(1, 2 * mean_length, size=n_runs, dtype=np.int64)


def report(name, seconds, per=None, unit=None, baseline=None, target=None, baseline_name="numpy"):
    line = f"{name:<44} {seconds * 1e3:9.2f} ms"
    if per:
        line += f"  {seconds / per * 1e9:7.2f} ns/{unit}"
    if baseline:
        line += f"  {baseline / seconds:6.2f}x vs {baseline_name} ({baseline * 1e3:.2f} ms)"
    if target:
        line += f"  [target: {target}]"
    print(line, flush=True)
