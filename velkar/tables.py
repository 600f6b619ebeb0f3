"""Tables of any backend as pyarrow Tables, and the column names genome tables use."""

import pyarrow as pa

START_NAMES = ("start", "Start", "chromStart")
END_NAMES = ("end", "End", "chromEnd")
CHROM_NAMES = ("chrom", "Chromosome", "chromosome", "seqnames")


def as_arrow_table(table):
    """A pyarrow Table from a pyarrow Table, velkar Table, pandas or polars DataFrame, or a
    dict of columns."""
    if isinstance(table, pa.Table):
        return table
    if isinstance(table, dict):
        return pa.table({name: _column(values) for name, values in table.items()})
    if hasattr(table, "__arrow_c_stream__") or type(table).__module__.startswith("pandas"):
        return pa.table(table)
    raise TypeError(f"expected a table (pyarrow, pandas, polars or a dict of columns), got {type(table).__name__}")


def _column(values):
    if isinstance(values, (pa.Array, pa.ChunkedArray)):
        return values
    if hasattr(values, "__arrow_c_stream__"):
        return pa.chunked_array(values)
    if hasattr(values, "__arrow_c_array__"):
        return pa.array(values)
    return pa.array(values)


def column_name(table, given, candidates, role):
    """`given` if set (it must exist), else the first of `candidates` the table has."""
    if given is not None:
        if given not in table.column_names:
            raise ValueError(f"the table has no column {given!r}; its columns are {table.column_names}")
        return given
    for name in candidates:
        if name in table.column_names:
            return name
    raise ValueError(
        f"the table has no {role} column (looked for {', '.join(candidates)}); its columns are {table.column_names}"
    )


def value_type(track):
    """The Arrow type of a track's values (an `Rle` or an `RleBatch`), read from its
    Arrow interfaces without copying any run."""
    if hasattr(track, "values"):
        return pa.array(track.values).type
    if len(track):
        # A batch's stream builds its whole run table; its first sequence shares its values.
        return pa.array(track[0].values).type
    return pa.RecordBatchReader.from_stream(track).schema.field("value").type


def holds_numbers(track):
    """Whether a track's values are integers or floats."""
    kind = value_type(track)
    return pa.types.is_integer(kind) or pa.types.is_floating(kind)
