"""The work of `RleBatch.profile` (bound with the class, which calls here): a matrix of
one track aggregated over equal bins of many regions, as drawn in heatmaps and average
profiles around gene starts.

Every bin of every region comes from one engine call: the matrix rows for mean, max, min,
sum and median, one batch `slice_agg` call for the others; numpy and pyarrow load on
first use.
"""


def batch_profile(self, regions, bins=100, agg="mean", strand=None, q=None):
    """`RleBatch.profile`; its docstring is where RleBatch binds it."""
    import numbers

    import numpy as np
    import pyarrow as pa
    import pyarrow.compute as pc

    from .bins import widened
    from .tables import as_arrow_table

    if not isinstance(bins, numbers.Integral) or isinstance(bins, bool):
        raise TypeError(f"bins must be an integer, got {type(bins).__name__}")
    if bins <= 0:
        raise ValueError(f"bins must be positive, got {bins}")
    regions = as_arrow_table(regions)
    key_names = pa.table(self.keys).column_names
    needed = [*key_names, "start", "end"] + ([strand] if strand is not None else [])
    missing = [name for name in needed if name not in regions.column_names]
    if missing:
        raise ValueError(f"regions need the columns {missing}; found {regions.column_names}")

    starts = _int64(regions.column("start"), "start")
    ends = _int64(regions.column("end"), "end")
    if np.any(ends < starts):
        row = int(np.argmax(ends < starts))
        raise ValueError(f"region {row} ends before it starts ({starts[row]} > {ends[row]})")
    minus = np.zeros(len(regions), dtype=np.uint8)
    if strand is not None:
        minus = np.asarray(pc.equal(regions.column(strand), "-").fill_null(False), dtype=np.uint8)
    if agg in _BIN_AGGREGATIONS and q is None and (not len(ends) or ends.max() <= _LARGEST_END):
        # One engine call walks each region's runs once for all its bins, the rows
        # already read 5' to 3'.
        matrix = np.empty((len(regions), bins), dtype=np.float64)
        layout = dict(mode="scale-regions", reference_point="TSS", upstream=0, downstream=0, unscaled_5prime=0)
        layout.update(unscaled_3prime=0, bin_size=1, body_bins=bins, widen_empty_bins=False, skip_short_bodies=False)
        self._matrix_rows(
            regions.select(key_names), starts, ends, minus, matrix, 0, agg=agg, missing_as_zero=False, **layout
        )
        return matrix
    steps = np.arange(bins + 1, dtype=np.int64)[None, :]
    # i * width // bins, split as width = whole * bins + part so that no product
    # passes 2**63 - 1 for regions near the int64 limit.
    whole, part = np.divmod((ends - starts)[:, None], bins)
    bounds = starts[:, None] + whole * steps + (part * steps) // bins
    # Every bin of every region in one batch call: the engine groups the keys, and a
    # key the batch lacks (or a null key) reads as no values.
    rows = np.repeat(np.arange(len(regions), dtype=np.int64), bins)
    keys = regions.select(key_names).take(pa.array(rows))
    slices = (keys, bounds[:, :-1].ravel(), bounds[:, 1:].ravel())
    matrix = _aggregated(widened(self, agg), slices, agg, q).reshape(len(regions), bins)
    reversed_rows = minus.astype(bool)
    matrix[reversed_rows] = matrix[reversed_rows, ::-1]
    return matrix


# The aggregations the matrix engine computes per bin; the others (count, var, std,
# quantile) aggregate every bin as a slice.
_BIN_AGGREGATIONS = ("mean", "max", "min", "sum", "median")
# The matrix engine takes regions ending up to 2**61; beyond, bins go to slice_agg.
_LARGEST_END = 2**61


def _aggregated(track, slices, agg, q):
    """`track.slice_agg(*slices, agg, q=q)` as Float64, NaN where a slice has nothing to aggregate."""
    import numpy as np

    values = _float64(track.slice_agg(*slices, agg, q=q))
    if agg == "sum":
        # slice_agg sums nothing to 0, which a profile cannot tell from a sum of zeros.
        values[_float64(track.slice_agg(*slices, "count")) == 0] = np.nan
    return values


def _int64(column, name):
    import numpy as np
    import pyarrow as pa

    if not pa.types.is_integer(column.type):
        raise TypeError(f"region {name}s must be integers, got {column.type}")
    if column.null_count:
        raise ValueError(f"region {name}s must not be null")
    return np.asarray(column.cast(pa.int64()), dtype=np.int64)


def _float64(values):
    import numpy as np
    import pyarrow as pa

    return np.asarray(pa.array(values).cast(pa.float64()).fill_null(np.nan), dtype=np.float64).copy()
