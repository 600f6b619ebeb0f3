from _velkar import Array as Array, Rle as Rle, __version__ as __version__, plan_many as plan_many

__all__ = ["Array", "Rle", "__version__", "plan_many"]
