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

_Mode = Literal["scale-regions", "reference-point"]
_ReferencePoint = Literal["TSS", "TES", "center"]
_BinAgg = Literal["mean", "max", "min", "sum", "median"]
_Track = RleBatch | _Path

class Matrix:
    """A signal matrix: one row per region, one block of bins per track, side by side."""

    values: npt.NDArray[Any]
    regions: pyarrow.Table
    group_boundaries: list[int]
    group_names: list[str]
    track_names: list[str]
    parameters: dict[str, Any]
    def __init__(
        self,
        values: npt.NDArray[Any],
        regions: pyarrow.Table,
        group_boundaries: Sequence[int],
        group_names: Sequence[str],
        track_names: Sequence[str],
        parameters: dict[str, Any],
    ) -> None: ...
    @property
    def bins(self) -> int:
        """Bins per track: the number of columns each track holds."""
    def track(self, name: str | int) -> npt.NDArray[Any]:
        """The block of columns of one track (by name or position): regions x bins, a view."""
    def groups(self) -> list[tuple[str, int, int]]:
        """``(name, first row, end row)`` of every group, in order."""
    def save(self, path: _Path) -> None:
        """Writes the gzipped text format deepTools' computeMatrix writes, which its
        plotHeatmap and plotProfile read: a header line ``@`` + JSON of the parameters, then
        one row per region (chrom, start, end, name, score, strand, then every value,
        ``nan`` where missing)."""
    def to_arrow(self) -> pyarrow.Table:
        """The matrix as a pyarrow Table: the region columns, ``group``, then one column per
        track holding each row's bins as a fixed-size list of Float64. The parameters, group
        and track names travel in the schema's metadata (key ``velkar.matrix``), so
        `read_matrix` reads a Parquet file of it back."""
    def to_parquet(self, path: _Path) -> None:
        """Writes `to_arrow` as a Parquet file, which `read_matrix` reads back."""
    def plot_profile(
        self,
        path: _Path | None = None,
        *,
        spread: Literal["std", "sem"] | None = None,
        per_group: bool = False,
        figsize: tuple[float, float] | None = None,
        title: str | None = None,
    ) -> Any:
        """The mean of every bin, one line per track and group: see `velkar.plots.plot_profile`."""
    def plot_heatmap(
        self,
        path: _Path | None = None,
        *,
        cmap: str = "RdYlBu_r",
        vmin: float | None = None,
        vmax: float | None = None,
        percentile: float = 99.0,
        profile: bool = True,
        figsize: tuple[float, float] | None = None,
    ) -> Any:
        """One heatmap panel per track, groups stacked: see `velkar.plots.plot_heatmap`."""

class Summary:
    """The mean of several tracks over the same bins or regions (`velkar.summary`)."""

    values: npt.NDArray[Any]
    regions: pyarrow.Table
    track_names: list[str]
    unit: str
    def __init__(
        self, values: npt.NDArray[Any], regions: pyarrow.Table, track_names: Sequence[str], unit: str
    ) -> None: ...
    def correlation(
        self, method: Literal["pearson", "spearman"] = "pearson", skip_zeros: bool = False
    ) -> npt.NDArray[Any]:
        """The tracks' correlation matrix (tracks x tracks, Float64 numpy), over the rows
        where every track has a value (and, with `skip_zeros`, where not all are 0), as
        plotCorrelation computes it. `method`: ``"pearson"`` or ``"spearman"`` (Pearson's
        of the ranks, ties given their mean rank)."""
    def plot_correlation(
        self,
        path: _Path | None = None,
        *,
        method: Literal["pearson", "spearman"] = "pearson",
        skip_zeros: bool = False,
        cmap: str = "RdBu_r",
        figsize: tuple[float, float] | None = None,
    ) -> Any:
        """The correlation as a clustered heatmap: see `velkar.plots.plot_correlation`."""
    def to_arrow(self) -> pyarrow.Table:
        """The rows as a pyarrow Table: chrom, start, end, then one Float64 column per track."""

def matrix(
    tracks: _Track | Sequence[_Track] | dict[str, _Track],
    regions: object,
    *,
    mode: _Mode = "scale-regions",
    reference_point: _ReferencePoint = "TSS",
    upstream: int = 0,
    downstream: int = 0,
    body_length: int = 1000,
    unscaled_5prime: int = 0,
    unscaled_3prime: int = 0,
    bin_size: int = 10,
    agg: _BinAgg = "mean",
    missing: Literal["nan", "zero"] = "nan",
    sort: Literal["mean", "median", "max", "min", "sum"] | None = None,
    skip_zeros: bool = False,
) -> Matrix: ...
def read_matrix(path: _Path) -> Matrix: ...
def summary(
    tracks: Sequence[_Track] | dict[str, _Track], bins: int = 10_000, regions: object | None = None
) -> Summary: ...
def plot_tracks(
    tracks: _Track | Sequence[_Track] | dict[str, _Track],
    region: str | tuple[str, int, int],
    *,
    regions: object | None = None,
    names: Sequence[str] | None = None,
    bins: int = 1000,
    agg: _BinAgg = "mean",
    figsize: tuple[float, float] | None = None,
    path: _Path | None = None,
) -> Any: ...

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
    "read_alignments",
    "plot_tracks",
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
