"""Sample comparison, as deepTools' multiBigwigSummary and plotCorrelation do it: the mean
of every track over the same bins or regions, and the correlation between tracks.

The means come from the matrix engine (one call per track, one bin per row), so a genome
in 10 kb bins takes one pass over each track's runs.
"""

import os

import numpy as np
import pyarrow as pa

from .matrices import _named, _region_table, _track


class Summary:
    """The mean of several tracks over the same bins or regions (`velkar.summary`).

    - ``values``: Float64 numpy array, one row per bin or region, one column per track
      (NaN where a track has no value there);
    - ``regions``: pyarrow Table of the rows' ``chrom``, ``start`` and ``end``;
    - ``track_names``: list of str; ``unit``: ``"bins"`` or ``"regions"``.

    >>> import velkar
    >>> a = velkar.coverage_by_key({"chrom": ["chr1"] * 2}, [0, 50], [30, 90], lengths={"chr1": 100})
    >>> s = velkar.summary({"a": a, "b": a * 2}, bins=50)
    >>> s.values
    array([[0.6, 1.2],
           [0.8, 1.6]])
    >>> s.correlation().round(6)
    array([[1., 1.],
           [1., 1.]])
    """

    def __init__(self, values, regions, track_names, unit):
        self.values = values
        self.regions = regions
        self.track_names = list(track_names)
        self.unit = unit

    def __repr__(self):
        return f"Summary({len(self.values)} {self.unit} x {len(self.track_names)} tracks: {self.track_names})"

    def correlation(self, method="pearson", skip_zeros=False):
        """The tracks' correlation matrix (tracks x tracks, Float64 numpy), over the rows
        where every track has a value (and, with `skip_zeros`, where not all are 0), as
        plotCorrelation computes it. `method`: ``"pearson"`` or ``"spearman"`` (Pearson's
        of the ranks, ties given their mean rank)."""
        if method not in ("pearson", "spearman"):
            raise ValueError(f"method must be 'pearson' or 'spearman', got {method!r}")
        values = self.values[~np.isnan(self.values).any(axis=1)]
        if skip_zeros:
            values = values[(values != 0).any(axis=1)]
        if method == "spearman":
            values = np.column_stack([_ranks(column) for column in values.T]) if len(values) else values
        if len(values) < 2:
            return np.full((values.shape[1],) * 2, np.nan)
        with np.errstate(invalid="ignore", divide="ignore"):
            return np.atleast_2d(np.corrcoef(values, rowvar=False))

    def plot_correlation(self, path=None, *, method="pearson", skip_zeros=False, cmap="RdBu_r", figsize=None):
        """The correlation as a clustered heatmap: see `velkar.plots.plot_correlation`."""
        from .plots import plot_correlation

        return plot_correlation(self, path, method=method, skip_zeros=skip_zeros, cmap=cmap, figsize=figsize)

    def to_arrow(self):
        """The rows as a pyarrow Table: chrom, start, end, then one Float64 column per track."""
        table = self.regions
        for t, name in enumerate(self.track_names):
            table = table.append_column(name, pa.array(self.values[:, t], pa.float64()))
        return table


def _ranks(column):
    """Ranks from 1, ties sharing their mean rank."""
    order = np.argsort(column, kind="stable")
    ordered = column[order]
    first = np.concatenate([[True], ordered[1:] != ordered[:-1]])
    group = np.cumsum(first) - 1
    starts = np.flatnonzero(first)
    counts = np.diff(np.concatenate([starts, [len(column)]]))
    mean_rank = starts + (counts + 1) / 2
    ranks = np.empty(len(column))
    ranks[order] = mean_rank[group]
    return ranks


def summary(tracks, bins=10_000, regions=None):
    """The mean of every track over the same rows, as deepTools' multiBigwigSummary does:
    fixed-width `bins` over the chromosomes every track has (its ``bins`` mode), or the
    given `regions` (its ``BED-file`` mode). Returns a `Summary`, whose `correlation` and
    `plot_correlation` compare the tracks.

    `tracks`: a list of `RleBatch` objects or bigWig paths (names: the files' stems, or
    ``track``, ``track2``...), or a dict ``{name: track}``. Chromosome lengths come from
    the bigWig headers, or from each batch's lengths (see `RleBatch.with_lengths`); a bin
    runs to its chromosome's end. `regions`: a BED path or a table of chrom, start, end.
    A mean counts the positions holding a value; a row where a track has none is NaN.

    >>> import velkar
    >>> a = velkar.coverage_by_key({"chrom": ["chr1"] * 2}, [0, 50], [30, 90], lengths={"chr1": 100})
    >>> velkar.summary([a, a + 1], regions={"chrom": ["chr1"], "start": [0], "end": [10]}).values
    array([[1., 2.]])
    """
    names, sources = _named(tracks, "track", lambda t: not isinstance(t, (list, tuple, dict)))
    if not sources:
        raise ValueError("summary needs at least one track")
    if regions is not None:
        table = _region_table(regions).select(["chrom", "start", "end"])
        unit = "regions"
    else:
        if isinstance(bins, bool) or not isinstance(bins, int) or bins <= 0:
            raise ValueError(f"bins must be a positive integer width, got {bins!r}")
        table = _bin_table(sources, bins)
        unit = "bins"
    values = np.empty((table.num_rows, len(sources)), dtype=np.float64)
    starts = np.asarray(table.column("start"), dtype=np.int64)
    ends = np.asarray(table.column("end"), dtype=np.int64)
    minus = np.zeros(table.num_rows, dtype=np.uint8)
    full = _region_table(table)
    for t, source in enumerate(sources):
        if isinstance(source, (str, os.PathLike)) and regions is None:
            from .bigwig import read_bigwig

            batch = read_bigwig(source, fill=None)
        else:
            batch = _track(source, full, {"upstream": 0, "downstream": 0})
        keys = table.column("chrom") if len(batch.keys.column_names) == 1 else full
        batch._matrix_rows(
            keys, starts, ends, minus, values, t, mode="scale-regions", reference_point="TSS", upstream=0,
            downstream=0, unscaled_5prime=0, unscaled_3prime=0, bin_size=1, body_bins=1, widen_empty_bins=False,
            skip_short_bodies=False, agg="mean", missing_as_zero=False,
        )  # fmt: skip
    return Summary(values, table, names, unit)


def _bin_table(sources, width):
    """The bins of the chromosomes all tracks have, at the shortest length any gives."""
    from .bigwig import bigwig_info
    from .bins import bins

    lengths = None
    for source in sources:
        if isinstance(source, (str, os.PathLike)):
            sizes = bigwig_info(source)["chroms"]
        else:
            table = source.lengths()
            sizes = dict(zip(table.column(0).to_pylist(), table.column("length").to_pylist()))
        sizes = {str(name): length for name, length in sizes.items()}
        lengths = sizes if lengths is None else {c: min(n, sizes[c]) for c, n in lengths.items() if c in sizes}
    if not lengths:
        raise ValueError("the tracks share no chromosome")
    return bins(lengths, width)
