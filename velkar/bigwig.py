"""bigWig files, written and read by velkar's own engine (the extension module _velkar_io).

The writer cuts each track's runs into blocks of records, compresses the blocks in parallel
and builds the zoom levels from the runs; the reader inflates the blocks a query needs in
parallel and builds the runs straight from their records. Both release the interpreter
lock while they work.
"""

import os

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
from _velkar_io import bigwig_info as _bigwig_info
from _velkar_io import read_bigwig as _read_bigwig
from _velkar_io import summarize_bigwig as _summarize_bigwig
from _velkar_io import write_bigwig as _write_bigwig

from .files import replacing
from .records import chromosome_names
from .sizes import lengths_by_name
from .tables import CHROM_NAMES, END_NAMES, START_NAMES, as_arrow_table, column_name

MAGIC = (0x888FFC26).to_bytes(4, "little")
ZOOM_LEVELS = 10
COMPRESSION = 1
ZOOM_STATISTICS = ("mean", "max", "min", "sum", "std", "count", "var", "coverage")


def save_bigwig(batch, path, lengths=None, *, skip_zeros=True, zoom_levels=ZOOM_LEVELS, compression=COMPRESSION):
    """`RleBatch.to_bigwig`: writes through a temporary file beside `path`."""
    with replacing(path) as temporary:
        write_bigwig(batch, temporary, lengths, skip_zeros=skip_zeros, zoom_levels=zoom_levels, compression=compression)


def write_bigwig(batch, path, lengths=None, *, skip_zeros=True, zoom_levels=ZOOM_LEVELS, compression=COMPRESSION):
    """`to_bigwig` without the temporary file: writes straight to `path`."""
    for name, value in (("zoom_levels", zoom_levels), ("compression", compression)):
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    names = chromosome_names(batch, "a bigWig file")
    sizes = lengths_by_name(batch.lengths() if lengths is None else lengths, key=batch.keys.column_names[0])
    _write_bigwig(batch, os.fspath(path), names, list(sizes.items()), skip_zeros, zoom_levels, compression)


def read_bigwig(path, regions=None, *, fill=0):
    """Reads a bigWig file into an RleBatch of Float32 values keyed by ``chrom``.

    Every chromosome of the file's header gets a track spanning its length from the header,
    built from the file's records directly, so values come back exactly; bedGraph,
    variable-step and fixed-step sections are read alike. Positions that no record covers
    hold `fill` (0 by default, as genome browsers show them; None keeps them null), and
    neighbouring runs of equal value are merged.

    `regions` restricts what is read: a BED-like table (columns ``chrom`` / ``Chromosome``
    and ``start`` / ``Start`` / ``chromStart``, ``end`` / ``End`` / ``chromEnd``, for
    example from `read_bed`) or a list of ``(chrom, start, end)``. Then only the chromosomes
    the regions name are read (those the file lacks are left out), in file order, each
    still spanning its whole length, and positions outside the regions hold `fill` as if
    no record covered them; a region past its chromosome's end is cut at the end. Only the
    blocks the regions overlap are read.

    The blocks are inflated in parallel with the interpreter lock released. A damaged file
    (truncated, or with offsets or blocks that do not hold what they should) is a
    ValueError naming the file and what is wrong.

    >>> import pathlib, tempfile, velkar
    >>> batch = velkar.coverage_by_key({"chrom": ["chr1"]}, [2], [5], lengths={"chr1": 10})
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "coverage.bw"
    >>> batch.to_bigwig(path)
    >>> velkar.read_bigwig(path, [("chr1", 0, 3)]).get("chr1").values.to_pylist()
    [0.0, 1.0, 0.0]
    """
    if fill is not None and (isinstance(fill, bool) or not isinstance(fill, (int, float))):
        raise TypeError(f"fill must be a number or None, got {type(fill).__name__}")
    wanted = (
        None if regions is None else [(name, starts, ends) for name, (starts, ends) in _merged_regions(regions).items()]
    )
    return _read_bigwig(os.fspath(path), wanted, None if fill is None else float(fill))


def bigwig_info(path):
    """The header of a bigWig file, without reading its data.

    A dict with ``chroms`` (``{name: length}`` in file order), ``zoom_levels`` (the bases
    per bin of each zoom level, finest first), ``summary`` (``bases_covered`` by records and
    the ``min``, ``max``, ``sum`` and ``sum_squares`` of their values, each base counted
    once), ``version`` and ``compressed``.

    >>> import pathlib, tempfile, velkar
    >>> batch = velkar.coverage_by_key({"chrom": ["chr1", "chr1"]}, [2, 4], [6, 8], lengths={"chr1": 10})
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "coverage.bw"
    >>> batch.to_bigwig(path)
    >>> info = velkar.bigwig_info(path)
    >>> info["chroms"], info["summary"]["bases_covered"], info["summary"]["max"]
    ({'chr1': 10}, 6, 2.0)
    """
    return _bigwig_info(os.fspath(path))


def zoom_stats(path, regions, agg="mean"):
    """Statistics of regions of a bigWig file from its zoom levels, as genome browsers
    compute them: fast and approximate. `velkar stats --zoom` uses it.

    For each region the file's coarsest zoom level whose bins span at most half the
    region's width is read (regions too narrow for any level are read from the records,
    exactly); a bin that overlaps the region in part counts in proportion to the overlap.
    The statistics are those of ``velkar stats``: positions without a record count as 0,
    ``count`` is the region's width, ``std`` and ``var`` are those of the positions
    (ddof 0); ``coverage`` is the fraction of the region's positions a record covers.
    Regions on chromosomes the file lacks hold no record. For exact statistics read the
    regions with `read_bigwig` and use `RleBatch.slice_agg`.

    `regions` is a BED-like table or a list of ``(chrom, start, end)``, as for
    `read_bigwig`; `agg` one statistic or a list of them, among mean, max, min, sum, std,
    count, var and coverage. Returns a pyarrow Table: the regions' chrom, start and end,
    then one Float64 column per statistic, in the regions' order.

    >>> import pathlib, tempfile, velkar
    >>> batch = velkar.coverage_by_key({"chrom": ["chr1"]}, [0], [40_000], lengths={"chr1": 100_000})
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "coverage.bw"
    >>> batch.to_bigwig(path)
    >>> velkar.zoom_stats(path, [("chr1", 0, 80_000)], ["mean", "coverage"]).to_pylist()
    [{'chrom': 'chr1', 'start': 0, 'end': 80000, 'mean': 0.5, 'coverage': 0.5}]
    """
    names = [agg] if isinstance(agg, str) else list(agg)
    unknown = [name for name in names if name not in ZOOM_STATISTICS]
    if unknown or not names:
        raise ValueError(f"agg: choose among {', '.join(ZOOM_STATISTICS)}, got {agg!r}")
    chrom, starts, ends = _region_columns(regions)
    encoded = pc.dictionary_encode(chrom)
    codes = encoded.indices.to_numpy(zero_copy_only=False).astype(np.int32)
    table = _summarize_bigwig(os.fspath(path), encoded.dictionary.to_pylist(), codes, starts, ends, True)
    bases, low, high, total, squares = table.T
    width = (ends - starts).astype(np.float64)
    with np.errstate(divide="ignore", invalid="ignore"):
        mean = total / width
        var = np.maximum(squares / width - mean * mean, 0.0)
        # Positions no record covers hold 0 and take part in the minimum and maximum.
        uncovered = np.round(bases) < width
        empty = width == 0
        columns = {
            "mean": mean,
            "max": np.where(empty, np.nan, np.fmax(high, np.where(uncovered, 0.0, np.nan))),
            "min": np.where(empty, np.nan, np.fmin(low, np.where(uncovered, 0.0, np.nan))),
            "sum": total,
            "std": np.sqrt(var),
            "count": width,
            "var": var,
            "coverage": bases / width,
        }
    out = pa.table({"chrom": chrom, "start": starts, "end": ends})
    for name in names:
        out = out.append_column(name, pa.array(columns[name], pa.float64()))
    return out


def _region_columns(regions):
    """(chrom as a string array, starts, ends as int64 numpy arrays) of a table or list of regions."""
    if isinstance(regions, (list, tuple)):
        if not all(isinstance(region, (list, tuple)) and len(region) == 3 for region in regions):
            raise ValueError("regions must be a table or a list of (chrom, start, end)")
        chrom, start, end = (list(column) for column in zip(*regions)) if regions else ([], [], [])
        table = pa.table(
            {
                "chrom": pa.array(chrom, pa.string()),
                "start": pa.array(start, pa.int64()),
                "end": pa.array(end, pa.int64()),
            }
        )
    else:
        table = as_arrow_table(regions)
    chrom = table.column(column_name(table, None, CHROM_NAMES, "chromosome")).cast(pa.string()).combine_chunks()
    starts = np.ascontiguousarray(table.column(column_name(table, None, START_NAMES, "start")).to_numpy(), np.int64)
    ends = np.ascontiguousarray(table.column(column_name(table, None, END_NAMES, "end")).to_numpy(), np.int64)
    if np.any(starts < 0) or np.any(starts > ends):
        raise ValueError("regions need 0 <= start <= end")
    return chrom, starts, ends


def _merged_regions(regions):
    """{chrom: (starts, ends)} of the regions, sorted, with overlapping and touching ones merged."""
    chrom, starts, ends = _region_columns(regions)
    keep = starts < ends
    encoded = pc.dictionary_encode(chrom.filter(pa.array(keep)))
    codes = encoded.indices.to_numpy(zero_copy_only=False)
    order = np.lexsort((starts[keep], codes))
    codes, starts, ends = codes[order], starts[keep][order], ends[keep][order]
    bounds = np.searchsorted(codes, np.arange(len(encoded.dictionary) + 1))
    merged = {}
    for code, name in enumerate(encoded.dictionary.to_pylist()):
        s, e = starts[bounds[code] : bounds[code + 1]], np.maximum.accumulate(ends[bounds[code] : bounds[code + 1]])
        # A region opens a new merged one when it starts past every earlier region's end.
        opens = np.concatenate(([True], s[1:] > e[:-1]))
        closes = np.concatenate((opens[1:], [True]))
        merged[name] = (np.ascontiguousarray(s[opens]), np.ascontiguousarray(e[closes]))
    return merged
