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

# The array wrapper class is not a module attribute of _velkar; it is the
# type of every array velkar hands out.
Array = type(Rle([1], [0]).values)

# Likewise the table wrapper, the type of every table velkar hands out.
Table = type(overlap_plan_by_key({"key": [0]}, [0], [1]))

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
    "zip_many",
]
