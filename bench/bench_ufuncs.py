"""numpy ufuncs on a 1M-run Float64 sequence: time per run, against the same ufunc on the
run values alone (the floor: velkar adds the merge and the Arrow round trip)."""

import numpy as np

from common import best_of, random_runs, report
from velkar import Rle

N_RUNS = 1_000_000

rng = np.random.default_rng(7)
rle = Rle(random_runs(rng, N_RUNS, 50), rng.random(N_RUNS) * 100)
values = np.asarray(rle.values)
dense = np.asarray(rle.to_dense())

for ufunc in (np.log2, np.sqrt):
    seconds = best_of(lambda: ufunc(rle))
    report(f"np.{ufunc.__name__}(rle), 1M runs", seconds, per=N_RUNS, unit="run",
           baseline=best_of(lambda: ufunc(values)), baseline_name="numpy on the run values", target="3 ns/run")
    report(f"np.{ufunc.__name__}(rle) vs the dense positions", seconds,
           baseline=best_of(lambda: ufunc(dense), repeat=3), baseline_name="numpy dense")
