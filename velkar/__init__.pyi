from _velkar import (
    Array as Array,
    Rle as Rle,
    __version__ as __version__,
    concat as concat,
    coverage as coverage,
    overlap_plan as overlap_plan,
    plan_many as plan_many,
    zip_many as zip_many,
)

__all__ = ["Array", "Rle", "__version__", "concat", "coverage", "overlap_plan", "plan_many", "zip_many"]
