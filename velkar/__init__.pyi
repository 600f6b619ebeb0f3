import os
from typing import Any, Literal, Sequence, final

import numpy.typing as npt
import pandas
import polars
import pyarrow
from _velkar import (
    Rle as Rle,
)
from _velkar import (
    RleBatch as RleBatch,
)
from _velkar import (
    __version__ as __version__,
)
from _velkar import (
    concat as concat,
)
from _velkar import (
    coverage as coverage,
)
from _velkar import (
    coverage_by_key as coverage_by_key,
)
from _velkar import (
    overlap_plan as overlap_plan,
)
from _velkar import (
    overlap_plan_by_key as overlap_plan_by_key,
)
from _velkar import (
    plan_many as plan_many,
)
from _velkar import (
    zip_many as zip_many,
)

_Path = str | os.PathLike[str]

@final
class Array:
    """An Arrow array handed out by velkar."""

    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...
    def __arrow_c_schema__(self) -> object: ...
    def __array__(self, dtype: Any = None, copy: bool | None = None) -> npt.NDArray[Any]: ...
    def __len__(self) -> int: ...
    def __copy__(self) -> Array: ...
    def __deepcopy__(self, memo: object) -> Array: ...
    def to_numpy(self) -> npt.NDArray[Any]: ...
    def to_pylist(self) -> list[Any]: ...
    @property
    def type(self) -> str:
        """The Arrow type of the values."""

@final
class Table:
    """A table of Arrow record batches handed out by velkar: the keys of an RleBatch,
    its per-key reductions (`RleBatch.sum`, `mean`, ...) and `overlap_plan_by_key`."""

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object: ...
    def __len__(self) -> int: ...
    def __getitem__(self, name: str) -> Array: ...
    def __copy__(self) -> Table: ...
    def __deepcopy__(self, memo: object) -> Table: ...
    @property
    def num_rows(self) -> int: ...
    @property
    def column_names(self) -> list[str]: ...
    def to_pylist(self) -> list[dict[str, Any]]: ...
    def to_arrow(self) -> pyarrow.Table: ...
    def to_pandas(self) -> pandas.DataFrame: ...
    def to_polars(self) -> polars.DataFrame: ...

def bins(lengths: object, width: int) -> pyarrow.Table: ...
def read_chrom_sizes(path: _Path) -> pyarrow.Table: ...
def read_bed(path: _Path, *, columns: Sequence[str] | None = None) -> pyarrow.Table: ...
def tracks(
    table: object,
    *,
    by: str | Sequence[str] = ("chrom",),
    start: str | None = None,
    end: str | None = None,
    values: str | None = None,
    agg: Literal["sum", "count", "max", "min"] = "sum",
    fill: object = ...,
    lengths: object | None = None,
    span: bool = False,
) -> RleBatch: ...
def read_bedgraph(path: _Path, *, lengths: object | None = None, fill: float | None = 0) -> RleBatch: ...
def read_bigwig(path: _Path, regions: object | None = None, *, fill: float | None = 0) -> RleBatch: ...
def bigwig_info(path: _Path) -> dict[str, object]: ...
def zoom_stats(path: _Path, regions: object, agg: str | Sequence[str] = "mean") -> pyarrow.Table: ...
def read_alignments(
    path: _Path,
    *,
    reference: _Path | None = None,
    regions: str | Sequence[str] | object | None = None,
    min_mapq: int = 0,
    include_flags: int = 0,
    exclude_flags: int = 1796,
    span: bool = False,
    extend: bool | int | None = None,
    fragments: bool = False,
    center: bool = False,
    shift: int | tuple[int, int] | None = None,
    by: str | Sequence[str] = ("chrom",),
    normalize: Literal["cpm", "rpkm", "bpm", "rpgc"] | None = None,
    effective_genome_size: float | None = None,
    scale: float | None = None,
    bin_size: int | None = None,
    smooth: int | None = None,
    blacklist: _Path | object | None = None,
    threads: int | None = None,
    strand: Literal["+", "-"] | None = None,
    min_fragment_length: int | None = None,
    max_fragment_length: int | None = None,
) -> RleBatch: ...

__all__ = [
    "Array",
    "Rle",
    "RleBatch",
    "Table",
    "__version__",
    "bigwig_info",
    "bins",
    "concat",
    "coverage",
    "coverage_by_key",
    "overlap_plan",
    "overlap_plan_by_key",
    "plan_many",
    "read_alignments",
    "read_bed",
    "read_bedgraph",
    "read_bigwig",
    "read_chrom_sizes",
    "tracks",
    "zip_many",
    "zoom_stats",
]
