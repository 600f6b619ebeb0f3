from typing import Any, Sequence, final

__version__: str

@final
class Array:
    """An Arrow array handed out by velkar."""

    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...
    def __arrow_c_schema__(self) -> object: ...
    def __array__(self, dtype: Any = None, copy: bool | None = None) -> Any: ...
    def __len__(self) -> int: ...
    def to_pylist(self) -> list[Any]: ...
    @property
    def type(self) -> str:
        """The Arrow type of the values."""

@final
class Rle:
    """A run-length encoded sequence of values of any Arrow type."""

    def __init__(self, runs: object, values: object) -> None: ...
    @staticmethod
    def from_ends(ends: object, values: object) -> Rle: ...
    @property
    def runs(self) -> Array:
        """The length of each run."""
    @property
    def ends(self) -> Array:
        """The cumulative end of each run."""
    @property
    def starts(self) -> Array:
        """The start of each run."""
    @property
    def values(self) -> Array:
        """One value per run."""
    @property
    def dtype(self) -> str:
        """The Arrow type of the values."""
    @property
    def num_runs(self) -> int: ...
    def __len__(self) -> int: ...
    def __bool__(self) -> bool: ...
    def to_dense(self) -> Array: ...
    def plan(self, other: Rle) -> tuple[Array, Array, Array]: ...
    def merge_plan(self, mask: object) -> tuple[Array, Array]: ...

def plan_many(rles: Sequence[Rle]) -> tuple[Array, list[Array]]: ...
