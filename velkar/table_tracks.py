"""Coverage tracks of a BED-like table in one call."""

from _velkar import coverage_by_key

from .tables import END_NAMES, START_NAMES, as_arrow_table, column_name

OMITTED = object()  # `fill` not given: coverage_by_key's own default applies


def tracks(table, *, by=("chrom",), start=None, end=None, values=None, agg="sum", fill=OMITTED, lengths=None):
    """Coverage of the intervals of a BED-like table, one track per key, as an RleBatch.

    `table` is a pyarrow Table (for example from `read_bed`), a pandas or polars DataFrame
    or a dict of columns. `by` names the key columns: ``("chrom",)`` gives one track per
    chromosome, ``("chrom", "strand")`` one per chromosome and strand. `start` and `end`
    name the position columns; by default the first present of ``start``, ``Start``,
    ``chromStart`` and of ``end``, ``End``, ``chromEnd``. `values` names a column of
    values to aggregate with `agg` ("sum", "count", "max" or "min"); without it every
    interval counts 1. `fill` is the value of uncovered positions (see `coverage_by_key`).

    `lengths` gives each chromosome's length, as a table of some key columns plus
    ``length`` (for example from `read_chrom_sizes`) or a dict ``{chrom: length}`` for the
    first key column; with ``by=("chrom", "strand")`` both strands of a chromosome get
    its length. Every key listed there gets a track spanning exactly its length, in the
    order listed, and an interval past its chromosome's end or on an unlisted key is a
    ValueError. Without it each track ends where its last interval ends.

    >>> import velkar
    >>> bed = {"chrom": ["chr1", "chr1", "chr2"], "start": [0, 5, 2], "end": [10, 15, 4]}
    >>> batch = velkar.tracks(bed, lengths={"chr1": 20, "chr2": 5})
    >>> batch.get("chr1").values.to_pylist()
    [1, 2, 1, 0]
    """
    data = as_arrow_table(table)
    keys = [by] if isinstance(by, str) else list(by)
    for key in keys:
        column_name(data, key, (), "key")
    start = column_name(data, start, START_NAMES, "start")
    end = column_name(data, end, END_NAMES, "end")
    options = {} if fill is OMITTED else {"fill": fill}
    if values is not None:
        options["values"] = data.column(column_name(data, values, (), "values"))
    if isinstance(lengths, dict) and len(keys) > 1:
        lengths = {keys[0]: list(lengths), "length": list(lengths.values())}
    if lengths is not None:
        options["lengths"] = lengths
    return coverage_by_key(data.select(keys), data.column(start), data.column(end), agg=agg, **options)
