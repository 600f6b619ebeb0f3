"""Signal matrices around regions (what deepTools' computeMatrix makes), their file format
and their Arrow form.

Every bin of every region of a track comes from one engine call (`RleBatch._matrix_rows`),
which walks each region's runs once for all its bins, regions in parallel with the
interpreter lock released, and writes straight into the matrix. This module reads the
inputs, checks the layout, and orders, filters, saves and reads the result.
"""

import gzip
import json
import numbers
import os

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from .tables import CHROM_NAMES, END_NAMES, START_NAMES, as_arrow_table, column_name

MODES = ("scale-regions", "reference-point")
REFERENCE_POINTS = ("TSS", "TES", "center")
AGGREGATIONS = ("mean", "max", "min", "sum", "median")
SORTS = ("mean", "median", "max", "min", "sum")
REGION_COLUMNS = ("chrom", "start", "end", "name", "score", "strand")


class Matrix:
    """A signal matrix: one row per region, one block of bins per track, side by side.

    Made by `velkar.matrix` or `velkar.read_matrix`. Attributes:

    - ``values``: Float64 numpy array, regions x (tracks x bins); track t's bins are
      columns ``t * bins`` to ``(t + 1) * bins``, each row read 5' to 3'.
    - ``regions``: pyarrow Table of the regions in row order (``chrom``, ``start``,
      ``end``, ``name``, ``score``, ``strand``).
    - ``group_boundaries``: row numbers where each group of regions starts, then the
      number of rows: group g is rows ``group_boundaries[g]`` to ``group_boundaries[g + 1]``.
    - ``group_names`` and ``track_names``: lists of str.
    - ``parameters``: the layout and options it was made with (``mode``,
      ``reference_point``, ``upstream``, ``downstream``, ``body_length``,
      ``unscaled_5prime``, ``unscaled_3prime``, ``bin_size``, ``agg``, ``missing``,
      ``sort``, ``skip_zeros``).

    >>> import velkar
    >>> track = velkar.coverage_by_key({"chrom": ["chr1"]}, [0], [40], lengths={"chr1": 100})
    >>> m = velkar.matrix(track, {"chrom": ["chr1"], "start": [20], "end": [60]},
    ...                   upstream=10, downstream=10, body_length=20, bin_size=10)
    >>> m.values
    array([[1., 1., 0., 0.]])
    >>> m.bins, m.track_names, m.group_names
    (4, ['track'], ['regions'])
    """

    def __init__(self, values, regions, group_boundaries, group_names, track_names, parameters):
        self.values = values
        self.regions = regions
        self.group_boundaries = list(group_boundaries)
        self.group_names = list(group_names)
        self.track_names = list(track_names)
        self.parameters = dict(parameters)

    def __repr__(self):
        rows, columns = self.values.shape
        return (
            f"Matrix({rows} regions x {len(self.track_names)} tracks x {self.bins} bins, "
            f"mode={self.parameters['mode']!r}, groups={self.group_names}, tracks={self.track_names})"
        )

    @property
    def bins(self):
        """Bins per track: the number of columns each track holds."""
        return self.values.shape[1] // max(len(self.track_names), 1)

    def track(self, name):
        """The block of columns of one track (by name or position): regions x bins, a view."""
        index = self.track_names.index(name) if isinstance(name, str) else int(name)
        return self.values[:, index * self.bins : (index + 1) * self.bins]

    def groups(self):
        """``(name, first row, end row)`` of every group, in order."""
        bounds = self.group_boundaries
        return [(name, bounds[g], bounds[g + 1]) for g, name in enumerate(self.group_names)]

    def save(self, path):
        """Writes the gzipped text format deepTools' computeMatrix writes, which its
        plotHeatmap and plotProfile read: a header line ``@`` + JSON of the parameters, then
        one row per region (chrom, start, end, name, score, strand, then every value,
        ``nan`` where missing).

        >>> import pathlib, tempfile, velkar
        >>> track = velkar.coverage_by_key({"chrom": ["chr1"]}, [0], [40], lengths={"chr1": 100})
        >>> m = velkar.matrix(track, {"chrom": ["chr1"], "start": [20], "end": [60]},
        ...                   mode="reference-point", upstream=20, downstream=20, bin_size=10)
        >>> path = pathlib.Path(tempfile.mkdtemp()) / "matrix.gz"
        >>> m.save(path)
        >>> velkar.read_matrix(path).values
        array([[1., 1., 1., 1.]])
        """
        save_matrix(self, path)

    def to_arrow(self):
        """The matrix as a pyarrow Table: the region columns, ``group``, then one column per
        track holding each row's bins as a fixed-size list of Float64. The parameters, group
        and track names travel in the schema's metadata (key ``velkar.matrix``), so
        `read_matrix` reads a Parquet file of it back."""
        columns = {name: self.regions.column(name) for name in self.regions.column_names}
        group_of_row = np.repeat(np.arange(len(self.group_names)), np.diff(self.group_boundaries))
        columns["group"] = pa.array(np.asarray(self.group_names, dtype=object)[group_of_row], pa.string())
        bins = self.bins
        for t, name in enumerate(self.track_names):
            block = np.ascontiguousarray(self.values[:, t * bins : (t + 1) * bins]).ravel()
            columns[name] = pa.FixedSizeListArray.from_arrays(pa.array(block, pa.float64()), bins)
        metadata = {
            "parameters": self.parameters,
            "group_names": self.group_names,
            "group_boundaries": self.group_boundaries,
            "track_names": self.track_names,
        }
        return pa.table(columns).replace_schema_metadata({"velkar.matrix": json.dumps(metadata)})

    def to_parquet(self, path):
        """Writes `to_arrow` as a Parquet file, which `read_matrix` reads back."""
        import pyarrow.parquet as pq

        pq.write_table(self.to_arrow(), os.fspath(path))

    def plot_profile(self, path=None, *, spread=None, per_group=False, figsize=None, title=None):
        """The mean of every bin, one line per track and group: see `velkar.plots.plot_profile`."""
        from .plots import plot_profile

        return plot_profile(self, path, spread=spread, per_group=per_group, figsize=figsize, title=title)

    def plot_heatmap(
        self, path=None, *, cmap="RdYlBu_r", vmin=None, vmax=None, percentile=99.0, profile=True, figsize=None
    ):
        """One heatmap panel per track, groups stacked: see `velkar.plots.plot_heatmap`."""
        from .plots import plot_heatmap

        return plot_heatmap(
            self, path, cmap=cmap, vmin=vmin, vmax=vmax, percentile=percentile, profile=profile, figsize=figsize
        )


def matrix(
    tracks,
    regions,
    *,
    mode="scale-regions",
    reference_point="TSS",
    upstream=0,
    downstream=0,
    body_length=1000,
    unscaled_5prime=0,
    unscaled_3prime=0,
    bin_size=10,
    agg="mean",
    missing="nan",
    sort=None,
    skip_zeros=False,
):
    """Signal around regions, as deepTools' computeMatrix computes it: a `Matrix` with one
    row per region and, for every track, one column per bin.

    `tracks`: an `RleBatch`, a bigWig path, or a list of them (names: the files' stems, or
    ``track``, ``track2``...), or a dict ``{name: track}``. A batch with one key column is
    matched to the regions' chromosomes by value, whatever its name; a batch with more key
    columns (chromosome and strand) to the region columns of the same names.

    `regions`: a BED path or a table (dict of columns, pyarrow, pandas or polars) with
    ``chrom``, ``start``, ``end`` and optionally ``name``, ``score`` and ``strand``
    (``-`` reads 5' to 3' on the minus strand: the row is reversed and upstream lies past
    the end); a list of them for groups of regions (names: the files' stems, or
    ``regions``, ``regions2``...), or a dict ``{name: regions}``.

    The layout (lengths in positions, each a multiple of `bin_size`):

    - ``mode="scale-regions"``: `upstream` flank, unscaled `unscaled_5prime` part, the
      rest of the region scaled onto ``body_length // bin_size`` bins (bin i of a body of
      n positions starts ``floor(i * n / bins)`` in; a bin too short to hold a position
      reads the one at its start), `unscaled_3prime` part, `downstream` flank. A region
      whose body is shorter than `bin_size` gets a row of missing values, as in
      computeMatrix.
    - ``mode="reference-point"``: `upstream` and `downstream` flanks around the
      `reference_point`: ``"TSS"`` (the 5' end), ``"TES"`` (the 3' end) or ``"center"``
      (``start + (end - start) // 2``).

    `agg` (``mean``, ``max``, ``min``, ``sum``, ``median``) aggregates the positions of a
    bin holding a value; a bin with none (past a chromosome's end, before its start, on a
    chromosome the track lacks, or no record of a bigWig file) is NaN. With
    ``missing="zero"`` every position without a value counts as 0 instead, as
    computeMatrix's --missingDataAsZero does.

    `sort`: None keeps the regions in order within each group; ``"mean"``, ``"median"``,
    ``"max"``, ``"min"`` or ``"sum"`` sorts each group by that statistic of its rows
    (over all tracks, NaN left out), largest first. `skip_zeros` drops rows whose values
    are all 0 or NaN.

    >>> import velkar
    >>> track = velkar.coverage_by_key({"chrom": ["chr1", "chr1"]}, [0, 10], [40, 20], lengths={"chr1": 100})
    >>> regions = {"chrom": ["chr1", "chr1"], "start": [30, 10], "end": [50, 30], "strand": ["+", "-"]}
    >>> velkar.matrix(track, regions, mode="reference-point", upstream=10, downstream=10, bin_size=10).values
    array([[1., 1.],
           [1., 1.]])
    >>> velkar.matrix(track, regions, body_length=20, bin_size=10, sort="mean").values
    array([[1., 2.],
           [1., 0.]])
    """
    layout = _layout(
        mode, reference_point, upstream, downstream, body_length, unscaled_5prime, unscaled_3prime, bin_size
    )
    if agg not in AGGREGATIONS:
        raise ValueError(f"agg must be one of {', '.join(AGGREGATIONS)}, got {agg!r}")
    if missing not in ("nan", "zero"):
        raise ValueError(f"missing must be 'nan' or 'zero', got {missing!r}")
    if sort is not None and sort not in SORTS:
        raise ValueError(f"sort must be None or one of {', '.join(SORTS)}, got {sort!r}")
    group_names, tables = _named(regions, "regions", _is_one_region_table)
    if not tables:
        raise ValueError("matrix needs at least one group of regions")
    tables = [_region_table(table) for table in tables]
    table = pa.concat_tables(tables) if tables else _region_table({"chrom": [], "start": [], "end": []})
    boundaries = np.concatenate([[0], np.cumsum([t.num_rows for t in tables])]).astype(int).tolist()
    track_names, sources = _named(tracks, "track", lambda t: not isinstance(t, (list, tuple, dict)))
    if not sources:
        raise ValueError("matrix needs at least one track")
    bins = _bins(layout)
    values = np.empty((table.num_rows, bins * len(sources)), dtype=np.float64)
    starts = np.asarray(table.column("start"), dtype=np.int64)
    ends = np.asarray(table.column("end"), dtype=np.int64)
    minus = np.asarray(pc.equal(table.column("strand"), "-").fill_null(False), dtype=np.uint8)
    for t, source in enumerate(sources):
        batch = _track(source, table, layout)
        keys = table.column("chrom") if len(batch.keys.column_names) == 1 else table
        batch._matrix_rows(
            keys, starts, ends, minus, values, t * bins, agg=agg, missing_as_zero=missing == "zero", **_engine(layout)
        )
    parameters = {
        "mode": mode,
        "reference_point": reference_point if mode == "reference-point" else None,
        **{name: layout[name] for name in ("upstream", "downstream", "unscaled_5prime", "unscaled_3prime", "bin_size")},
        "body_length": layout["body_length"],
        "agg": agg,
        "missing": missing,
        "sort": sort,
        "skip_zeros": bool(skip_zeros),
    }
    result = Matrix(values, table, boundaries, group_names, track_names, parameters)
    if skip_zeros:
        result = _kept(result, ~np.all(np.isnan(values) | (values == 0), axis=1))
    if sort is not None:
        result = _sorted(result, sort)
    return result


def _layout(mode, reference_point, upstream, downstream, body_length, unscaled_5prime, unscaled_3prime, bin_size):
    if mode not in MODES:
        raise ValueError(f"mode must be 'scale-regions' or 'reference-point', got {mode!r}")
    if reference_point not in REFERENCE_POINTS:
        raise ValueError(f"reference_point must be 'TSS', 'TES' or 'center', got {reference_point!r}")
    lengths = {
        "upstream": upstream,
        "downstream": downstream,
        "body_length": body_length,
        "unscaled_5prime": unscaled_5prime,
        "unscaled_3prime": unscaled_3prime,
        "bin_size": bin_size,
    }
    for name, value in lengths.items():
        if not isinstance(value, numbers.Integral) or isinstance(value, bool):
            raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
        if value < 0:
            raise ValueError(f"{name} must not be negative, got {value}")
    lengths = {name: int(value) for name, value in lengths.items()}
    if lengths["bin_size"] == 0:
        raise ValueError("bin_size must be positive, got 0")
    if mode == "reference-point":
        lengths["body_length"] = 0
        if unscaled_5prime or unscaled_3prime:
            raise ValueError("unscaled_5prime and unscaled_3prime are for mode 'scale-regions' only")
        if upstream + downstream == 0:
            raise ValueError("mode 'reference-point' needs upstream or downstream flanks; both are 0")
    elif body_length == 0:
        raise ValueError("body_length must be positive in mode 'scale-regions'")
    for name in ("upstream", "downstream", "body_length", "unscaled_5prime", "unscaled_3prime"):
        if lengths[name] % lengths["bin_size"]:
            raise ValueError(f"{name} ({lengths[name]}) must be a multiple of bin_size ({lengths['bin_size']})")
    return {"mode": mode, "reference_point": reference_point, **lengths}


def _bins(layout):
    return (layout["upstream"] + layout["downstream"] + layout["body_length"] + layout["unscaled_5prime"]) // layout[
        "bin_size"
    ] + layout["unscaled_3prime"] // layout["bin_size"]


def _engine(layout):
    """The layout as `RleBatch._matrix_rows` takes it: computeMatrix's rules (empty body
    bins widened to one position, bodies shorter than a bin dropped)."""
    return {
        "mode": layout["mode"],
        "reference_point": layout["reference_point"],
        "upstream": layout["upstream"],
        "downstream": layout["downstream"],
        "unscaled_5prime": layout["unscaled_5prime"],
        "unscaled_3prime": layout["unscaled_3prime"],
        "bin_size": layout["bin_size"],
        "body_bins": layout["body_length"] // layout["bin_size"],
        "widen_empty_bins": True,
        "skip_short_bodies": True,
    }


def _is_one_region_table(regions):
    return not isinstance(regions, (list, tuple)) or (
        # A list of (chrom, start, end) tuples is one table of regions, not groups.
        bool(regions) and all(isinstance(r, tuple) and len(r) in (3, 4) and isinstance(r[0], str) for r in regions)
    )


def _named(items, stem, is_single):
    """(names, items) of one item, a list or a dict of them; paths are named by their stems."""
    if isinstance(items, dict) and not (stem == "regions" and _looks_like_columns(items)):
        return [str(name) for name in items], list(items.values())
    if is_single(items):
        items = [items]
    names = []
    for i, item in enumerate(items):
        name = _stem(item) if isinstance(item, (str, os.PathLike)) else stem if i == 0 else f"{stem}{i + 1}"
        names.append(name)
    return names, list(items)


def _looks_like_columns(mapping):
    """Whether a dict is a table of columns (it has a chromosome column) rather than named groups."""
    return any(name in mapping for name in CHROM_NAMES)


def _stem(path):
    name = os.path.basename(os.fspath(path))
    for suffix in (".gz", ".bed", ".bw", ".bigwig", ".bigWig", ".narrowPeak", ".broadPeak"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    return name


def _region_table(regions):
    """Regions as a Table of chrom (string), start, end (int64), name, score, strand (string)."""
    from .bed import read_bed

    if isinstance(regions, (str, os.PathLike)):
        table = read_bed(regions)
    elif isinstance(regions, (list, tuple)):
        rows = list(regions)
        table = pa.table(
            {
                "chrom": pa.array([r[0] for r in rows], pa.string()),
                "start": pa.array([r[1] for r in rows], pa.int64()),
                "end": pa.array([r[2] for r in rows], pa.int64()),
                "strand": pa.array([r[3] if len(r) > 3 else "." for r in rows], pa.string()),
            }
        )
    else:
        table = as_arrow_table(regions)
    columns = {}
    for role, names in (("chrom", CHROM_NAMES), ("start", START_NAMES), ("end", END_NAMES)):
        columns[role] = table.column(column_name(table, None, names, role))
    for name in ("start", "end"):
        if not pa.types.is_integer(columns[name].type):
            raise TypeError(f"region {name}s must be integers, got {columns[name].type}")
        if columns[name].null_count:
            raise ValueError(f"region {name}s must not be null")
        columns[name] = columns[name].cast(pa.int64())
    columns["chrom"] = columns["chrom"].cast(pa.string())
    starts, ends = np.asarray(columns["start"]), np.asarray(columns["end"])
    bad = np.flatnonzero((starts < 0) | (ends < starts))
    if bad.size:
        row = int(bad[0])
        raise ValueError(f"region {row} is not a valid interval (start {starts[row]}, end {ends[row]})")
    n = table.num_rows
    for name, default in (("name", "."), ("score", "."), ("strand", ".")):
        column = table.column(name) if name in table.column_names else pa.array([default] * n, pa.string())
        columns[name] = pc.cast(column, pa.string()).fill_null(default)
    strands = set(pc.unique(columns["strand"]).to_pylist()) - {"+", "-", "."}
    if strands:
        raise ValueError(f"strands must be '+', '-' or '.', got {sorted(strands)[0]!r}")
    return pa.table({name: columns[name] for name in REGION_COLUMNS})


def _track(source, regions, layout):
    """An RleBatch: `source` itself, or the parts of a bigWig file the regions reach."""
    from .bigwig import read_bigwig

    if hasattr(source, "_matrix_rows"):
        return source
    if not isinstance(source, (str, os.PathLike)):
        raise TypeError(f"tracks must be RleBatch objects or bigWig paths, got {type(source).__name__}")
    reach = max(layout["upstream"], layout["downstream"])
    starts = pc.max_element_wise(pc.subtract(regions.column("start"), reach), 0)
    windows = pa.table({"chrom": regions.column("chrom"), "start": starts, "end": pc.add(regions.column("end"), reach)})
    # Positions without a record stay null, so that they count as missing.
    return read_bigwig(source, windows, fill=None)


def _kept(m, keep):
    """The matrix with only the rows where `keep` is true; group boundaries follow."""
    rows = np.flatnonzero(keep)
    group_of_row = np.repeat(np.arange(len(m.group_names)), np.diff(m.group_boundaries))
    counts = np.bincount(group_of_row[rows], minlength=len(m.group_names))
    boundaries = np.concatenate([[0], np.cumsum(counts)]).astype(int).tolist()
    return Matrix(
        m.values[rows], m.regions.take(pa.array(rows)), boundaries, m.group_names, m.track_names, m.parameters
    )


def _sorted(m, by):
    """Each group's rows by a statistic of the row, largest first (NaN rows last)."""
    import warnings

    statistic = {"mean": np.nanmean, "median": np.nanmedian, "max": np.nanmax, "min": np.nanmin, "sum": np.nansum}[by]
    with np.errstate(all="ignore"), warnings.catch_warnings():
        # All-NaN rows give NaN, which sorts last; numpy warns of them.
        warnings.simplefilter("ignore", RuntimeWarning)
        score = statistic(m.values, axis=1) if m.values.shape[1] else np.zeros(len(m.values))
    order = []
    for _, first, last in m.groups():
        part = score[first:last]
        # Stable, largest first, NaN last.
        order.append(first + np.lexsort((np.arange(last - first), -np.nan_to_num(part, nan=-np.inf), np.isnan(part))))
    rows = np.concatenate(order) if order else np.zeros(0, dtype=np.int64)
    return Matrix(
        m.values[rows], m.regions.take(pa.array(rows)), m.group_boundaries, m.group_names, m.track_names, m.parameters
    )


# The computeMatrix file format.

_PER_TRACK = ("upstream", "downstream", "body", "bin size", "ref point", "unscaled 5 prime", "unscaled 3 prime")


def save_matrix(m, path):
    """`Matrix.save`."""
    import pyarrow.csv as csv

    from .files import BgzfOutput, replacing

    p = m.parameters
    tracks = len(m.track_names)
    per_track = {
        "upstream": p["upstream"],
        "downstream": p["downstream"],
        "body": p["body_length"] if p["mode"] == "scale-regions" else 0,
        "bin size": p["bin_size"],
        "ref point": p["reference_point"] if p["mode"] == "reference-point" else None,
        "unscaled 5 prime": p["unscaled_5prime"],
        "unscaled 3 prime": p["unscaled_3prime"],
    }
    header = {
        **{name: [value] * tracks for name, value in per_track.items()},
        "verbose": False,
        "bin avg type": p["agg"],
        "missing data as zero": p["missing"] == "zero",
        "min threshold": None,
        "max threshold": None,
        "scale": 1,
        "skip zeros": p["skip_zeros"],
        "nan after end": False,
        "proc number": 1,
        "sort regions": "descend" if p["sort"] else "keep",
        "sort using": p["sort"] or "mean",
        "group_labels": m.group_names,
        "group_boundaries": m.group_boundaries,
        "sample_labels": m.track_names,
        "sample_boundaries": [t * m.bins for t in range(tracks + 1)],
    }
    # Values with computeMatrix's "%f" precision (NaN as nan), formatted and written by
    # Arrow's CSV writer, compressed as BGZF in parallel: gzip members any gzip reader reads.
    rounded = np.round(m.values, 6)
    columns = {name: m.regions.column(name) for name in REGION_COLUMNS}
    columns.update({f"v{i}": rounded[:, i] for i in range(rounded.shape[1])})
    options = csv.WriteOptions(include_header=False, delimiter="\t", quoting_style="none")
    with replacing(path) as temporary:
        output = BgzfOutput(temporary)
        with pa.PythonFile(output, mode="w") as sink:
            sink.write(("@" + json.dumps(header, separators=(",", ":")) + "\n").encode())
            csv.write_csv(pa.table(columns), sink, options)


def read_matrix(path):
    """Reads a matrix file: the gzipped text format deepTools' computeMatrix writes (and
    `Matrix.save`), or a Parquet file of `Matrix.to_parquet`. Returns a `Matrix`.

    A computeMatrix file of regions with blocks (``start`` and ``end`` lists of exons)
    keeps each region's first start and last end.

    >>> import pathlib, tempfile, velkar
    >>> track = velkar.coverage_by_key({"chrom": ["chr1"]}, [0], [40], lengths={"chr1": 100})
    >>> m = velkar.matrix(track, {"chrom": ["chr1"], "start": [20], "end": [60]},
    ...                   upstream=10, body_length=20, bin_size=10)
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "matrix.parquet"
    >>> m.to_parquet(path)
    >>> velkar.read_matrix(path).values
    array([[1., 1., 0.]])
    """
    with open(path, "rb") as probe:
        magic = probe.read(4)
    if magic == b"PAR1":
        return _read_parquet(path)
    return _read_computematrix(path)


def _read_parquet(path):
    import pyarrow.parquet as pq

    table = pq.read_table(os.fspath(path))
    metadata = (table.schema.metadata or {}).get(b"velkar.matrix")
    if metadata is None:
        raise ValueError(f"{os.fspath(path)}: a Parquet file without a velkar matrix's metadata")
    info = json.loads(metadata)
    blocks = []
    for name in info["track_names"]:
        column = table.column(name).combine_chunks()
        blocks.append(np.asarray(column.flatten(), dtype=np.float64).reshape(table.num_rows, column.type.list_size))
    values = np.hstack(blocks) if blocks else np.zeros((table.num_rows, 0))
    regions = table.select(list(REGION_COLUMNS)).replace_schema_metadata(None)
    return Matrix(
        values, regions, info["group_boundaries"], info["group_names"], info["track_names"], info["parameters"]
    )


def _read_computematrix(path):
    import pyarrow.csv as csv

    name = os.fspath(path)
    try:
        with gzip.open(name, "rt") as source:
            line = source.readline()
    except (OSError, EOFError) as error:
        raise ValueError(f"{name}: not a gzipped matrix file ({error})") from None
    if not line.startswith("@"):
        raise ValueError(f"{name}: a matrix file starts with a '@' header line")
    try:
        header = json.loads(line[1:])
        labels, boundaries = header["sample_labels"], header["sample_boundaries"]
        group_names, group_boundaries = header["group_labels"], header["group_boundaries"]
    except (ValueError, KeyError, TypeError) as error:
        raise ValueError(f"{name}: the header is not computeMatrix's ({error})") from None
    columns = int(boundaries[-1]) if boundaries else 0
    names = list(REGION_COLUMNS) + [f"v{i}" for i in range(columns)]
    types = {n: pa.string() for n in REGION_COLUMNS} | {n: pa.float64() for n in names[6:]}
    with gzip.open(name, "rb") as source:
        source.readline()
        table = csv.read_csv(
            source,
            read_options=csv.ReadOptions(column_names=names),
            parse_options=csv.ParseOptions(delimiter="\t", quote_char=False),
            convert_options=csv.ConvertOptions(column_types=types, strings_can_be_null=False),
        )
    values = np.column_stack([np.asarray(table.column(n), dtype=np.float64) for n in names[6:]]) if columns else None
    if values is None:
        values = np.zeros((table.num_rows, 0))
    first = lambda text: int(text.split(",")[0])
    last = lambda text: int(text.split(",")[-1])
    regions = pa.table(
        {
            "chrom": table.column("chrom"),
            "start": pa.array([first(t) for t in table.column("start").to_pylist()], pa.int64()),
            "end": pa.array([last(t) for t in table.column("end").to_pylist()], pa.int64()),
            "name": table.column("name"),
            "score": table.column("score"),
            "strand": table.column("strand"),
        }
    )
    one = lambda key, default=None: (
        (header.get(key) or [default])[0] if isinstance(header.get(key), list) else header.get(key, default)
    )
    body = one("body", 0) or 0
    parameters = {
        "mode": "scale-regions" if body else "reference-point",
        "reference_point": None if body else one("ref point", "TSS"),
        "upstream": one("upstream", 0),
        "downstream": one("downstream", 0),
        "unscaled_5prime": one("unscaled 5 prime", 0) or 0,
        "unscaled_3prime": one("unscaled 3 prime", 0) or 0,
        "bin_size": one("bin size", 1),
        "body_length": body,
        "agg": header.get("bin avg type", "mean"),
        "missing": "zero" if header.get("missing data as zero") else "nan",
        "sort": header.get("sort using") if header.get("sort regions") in ("descend", "ascend") else None,
        "skip_zeros": bool(header.get("skip zeros", False)),
    }
    return Matrix(values, regions, group_boundaries, group_names, labels, parameters)
