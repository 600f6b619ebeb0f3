from _velkar import (
    Array as Array,
    Rle as Rle,
    RleBatch as RleBatch,
    Table as Table,
    __version__ as __version__,
    concat as concat,
    coverage as coverage,
    coverage_by_key as coverage_by_key,
    overlap_plan as overlap_plan,
    overlap_plan_by_key as overlap_plan_by_key,
    plan_many as plan_many,
    zip_many as zip_many,
)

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
