"""Run-length encoded sequences whose values are Apache Arrow arrays."""

from _velkar import Rle, __version__, concat, coverage, overlap_plan, plan_many, zip_many

# The array wrapper class is not a module attribute of _velkar; it is the
# type of every array velkar hands out.
Array = type(Rle([1], [0]).values)

__all__ = ["Array", "Rle", "__version__", "concat", "coverage", "overlap_plan", "plan_many", "zip_many"]
