"""A tour of what velkar does so far."""

import numpy as np
import pyarrow as pa

import velkar
from velkar import Rle

print("velkar", velkar.__version__)

# Run lengths and one value per run, from plain lists.
rle = Rle([3, 2, 0, 4], [1.5, 1.5, 9.0, None])
print(rle)
print("length:", len(rle), " runs:", rle.num_runs, " dtype:", rle.dtype)
print("runs:  ", rle.runs.to_pylist())
print("starts:", rle.starts.to_pylist())
print("ends:  ", rle.ends.to_pylist())
print("values:", rle.values.to_pylist())

# numpy inputs are read without a copy; strided views and other byte orders work too.
counts = np.array([10, 0, 20, 30, 40], dtype=np.int32)[::2]
print(Rle(counts, np.array([7, 8, 9], dtype=np.uint8)))

# Arrow data of any type, here from pyarrow, through the Arrow PyCapsule interface.
chromosomes = Rle.from_ends([1000, 2500], pa.array(["chr1", "chr2"]))
print(chromosomes)

# Array results go to numpy, pyarrow or polars without copying.
print("numpy:  ", np.asarray(rle.ends))
print("pyarrow:", pa.array(chromosomes.values).to_pylist())

# How two sequences' runs line up, without expanding either.
other = Rle([4, 5], [0, 1])
ends, idx_self, idx_other = rle.plan(other)
print("plan ends", ends.to_pylist(), "self", idx_self.to_pylist(), "other", idx_other.to_pylist())

# Coverage of intervals (reads, peaks): runs of the number of covering intervals.
starts = np.array([100, 150, 400, 420])
ends = starts + 150
depth = velkar.coverage(starts, ends)
print(depth)
print("max depth:", depth.max(), " mean depth:", round(depth.mean(), 3))
print("windows mean:", depth.slice_agg([0, 200, 400], [200, 400, 600], "mean").to_pylist())
ranges = (depth >= 2).ranges()
print("depth >= 2 on:", list(zip(ranges[0].to_pylist(), ranges[1].to_pylist())))
signal = velkar.coverage(starts, ends, values=[1.5, 2.0, 0.5, 1.0], agg="max", fill=None)
print(signal.to_pandas())

# Arithmetic pads the shorter sequence with zero and merges equal neighbours.
print((depth + Rle([50], [10])).runs.to_pylist()[:4])

# Errors say what is wrong.
try:
    Rle([2, -1], [1, 2])
except ValueError as error:
    print("ValueError:", error)

# Keyed coverage: one sequence per chromosome and strand, computed in parallel.
keys = {"Chromosome": ["chr1", "chr1", "chr2", "chr1"], "Strand": ["+", "-", "+", "+"]}
tracks = velkar.coverage_by_key(keys, starts, ends)
print(tracks)
print(tracks.collapse(drop="Strand").mean().to_pylist())
print("chr1 + windows:", tracks.slice_agg({"Chromosome": ["chr1"], "Strand": ["+"]}, [0], [600], "max").to_pylist())
print(pa.table(velkar.overlap_plan_by_key(keys, starts, ends)).slice(0, 3).to_pylist())
