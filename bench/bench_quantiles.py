"""Median of 1M windows of width 1,000 on a 1M-run Float64 sequence, per window, against
numpy.median on the dense windows (timed on a sample of them: all would take minutes)."""

import numpy as np

from common import best_of, random_runs, report
from velkar import Rle

N_RUNS = 1_000_000
N_WINDOWS = 1_000_000
N_NUMPY_WINDOWS = 10_000
WIDTH = 1_000

rng = np.random.default_rng(7)
rle = Rle(random_runs(rng, N_RUNS, 50), rng.random(N_RUNS))
starts = rng.integers(0, len(rle) - WIDTH, size=N_WINDOWS)
ends = starts + WIDTH
dense = np.asarray(rle.to_dense())

seconds = best_of(lambda: rle.slice_agg(starts, ends, "median"), repeat=3)
sample = starts[:N_NUMPY_WINDOWS]
numpy_seconds = best_of(lambda: [np.median(dense[s : s + WIDTH]) for s in sample], repeat=3)
numpy_per_window = numpy_seconds / N_NUMPY_WINDOWS
report("slice_agg median, 1M windows of 1,000", seconds, baseline=numpy_per_window * N_WINDOWS,
       baseline_name="numpy.median per dense window")
print(f"{'':<44} {seconds / N_WINDOWS * 1e6:9.3f} us/window  numpy {numpy_per_window * 1e6:.3f} us/window")
