"""Run-length encoded sequences whose values are Apache Arrow arrays."""

import importlib as _importlib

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

from .bins import bins

# The array and table classes: no attributes of the extension module, whose
# attribute list is fixed, but held by Rle.
Array = Rle._Array
Table = Rle._Table

# The file functions load pyarrow's Python package and numpy, which the rest of velkar
# does without: their modules load on first use.
_FILE_FUNCTIONS = {
    "read_alignments": "alignments",
    "read_bed": "bed",
    "read_bedgraph": "bedgraph",
    "read_bigwig": "bigwig",
    "bigwig_info": "bigwig",
    "zoom_stats": "bigwig",
    "read_chrom_sizes": "sizes",
    "tracks": "table_tracks",
    "matrix": "matrices",
    "Matrix": "matrices",
    "read_matrix": "matrices",
    "summary": "correlation",
    "Summary": "correlation",
    "plot_tracks": "plots",
}


def __getattr__(name):
    if name not in _FILE_FUNCTIONS:
        raise AttributeError(f"module 'velkar' has no attribute {name!r}")
    function = getattr(_importlib.import_module(f".{_FILE_FUNCTIONS[name]}", __name__), name)
    globals()[name] = function
    return function


def __dir__():
    return sorted(set(globals()) | set(_FILE_FUNCTIONS))


__all__ = [
    "Array",
    "Matrix",
    "Rle",
    "RleBatch",
    "Summary",
    "Table",
    "__version__",
    "bigwig_info",
    "bins",
    "concat",
    "coverage",
    "coverage_by_key",
    "matrix",
    "overlap_plan",
    "overlap_plan_by_key",
    "plan_many",
    "plot_tracks",
    "read_alignments",
    "read_bed",
    "read_bedgraph",
    "read_bigwig",
    "read_chrom_sizes",
    "read_matrix",
    "summary",
    "tracks",
    "zip_many",
    "zoom_stats",
]
