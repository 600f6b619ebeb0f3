"""Run-length encoded sequences whose values are Apache Arrow arrays."""

from _velkar import (
    Rle,
    RleBatch,
    __version__,
    concat,
    coverage,
    coverage_by_key,
    overlap_plan,
    overlap_plan_by_key,
    plan_many,
    zip_many,
)

from . import bedgraph as _bedgraph
from . import bigwig as _bigwig
from .bed import read_bed
from .bedgraph import read_bedgraph
from .bigwig import read_bigwig
from .sizes import read_chrom_sizes
from .tracks import tracks

# The array wrapper class is not a module attribute of _velkar; it is the
# type of every array velkar hands out.
Array = type(Rle([1], [0]).values)

# Likewise the table wrapper, the type of every table velkar hands out.
Table = type(overlap_plan_by_key({"key": [0]}, [0], [1]))

# The file writers are Python (orchestration around pyarrow and pyBigWig) but read best
# as methods of the batch they write.
RleBatch.to_bedgraph = _bedgraph.to_bedgraph
RleBatch.to_bigwig = _bigwig.to_bigwig

__all__ = [
    "Array",
    "Rle",
    "RleBatch",
    "Table",
    "__version__",
    "concat",
    "coverage",
    "coverage_by_key",
    "overlap_plan",
    "overlap_plan_by_key",
    "plan_many",
    "read_bed",
    "read_bedgraph",
    "read_bigwig",
    "read_chrom_sizes",
    "tracks",
    "zip_many",
]
