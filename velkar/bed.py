"""BED files (BED3 to BED12, plain or gzip) into Arrow tables."""

import pyarrow as pa

from .text_records import ANY, NUMBER, POSITION, TEXT, first_record, positions_are_valid, read_records

BED_COLUMNS = (
    ("chrom", TEXT),
    ("start", POSITION),
    ("end", POSITION),
    ("name", TEXT),
    ("score", NUMBER),
    ("strand", TEXT),
    # Inferred, so BED6+4 files such as narrowPeak (floats in columns 7 and 8) read too.
    ("thickStart", ANY),
    ("thickEnd", ANY),
    ("itemRgb", TEXT),
    ("blockCount", ANY),
    ("blockSizes", TEXT),
    ("blockStarts", TEXT),
)


def read_bed(path, *, columns=None):
    """Reads a BED file (BED3 to BED12, plain or gzip) into a pyarrow Table.

    Columns get the standard names ``chrom``, ``start``, ``end``, ``name``, ``score``,
    ``strand``, ``thickStart``, ``thickEnd``, ``itemRgb``, ``blockCount``, ``blockSizes``,
    ``blockStarts``, as many as the first record has fields; columns past the twelfth are
    called ``column13``, ``column14``, ... Fields are tab-separated. ``chrom``, ``name``,
    ``strand``, ``itemRgb``, ``blockSizes`` and ``blockStarts`` are Utf8 as written;
    ``start`` and ``end`` are Int64; ``score`` is Int64 when every score is an integer,
    else Float64, with ``.`` read as null; the other columns take the type their text
    suggests. Blank lines, ``#`` comments and ``track`` / ``browser`` lines are skipped.

    `columns` (names) reads only those columns, which saves memory on large files.

    The file is parsed by pyarrow's multi-threaded CSV reader. A record with fewer than 3
    fields or another field count than the first, a position that is not a non-negative
    integer, or a start after its end is a ValueError naming the file and line.

    >>> import pathlib, tempfile
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "peaks.bed"
    >>> _ = path.write_text("track name=peaks\\nchr1\\t10\\t20\\tp1\\nchr2\\t5\\t8\\tp2\\n")
    >>> read_bed(path).to_pylist()[0]
    {'chrom': 'chr1', 'start': 10, 'end': 20, 'name': 'p1'}
    """
    skip, first = first_record(path)
    if first is None:
        return pa.table({"chrom": pa.array([], pa.string()), "start": pa.array([], pa.int64()),
                         "end": pa.array([], pa.int64())})
    if len(first) < 3:
        raise ValueError(f"{path}, line {skip + 1}: expected at least 3 tab-separated fields, found {len(first)}")
    layout = list(BED_COLUMNS[: len(first)]) + [(f"column{i}", ANY) for i in range(13, len(first) + 1)]
    if columns is not None:
        missing = sorted(set(columns) - {name for name, _ in layout})
        if missing:
            raise ValueError(f"{path} has no column {missing[0]!r}; its columns are {[n for n, _ in layout]}")
    # Positions are always read, to be checked.
    include = None if columns is None else set(columns) | {"start", "end"}
    table = read_records(path, layout, skip, what="BED", rules=[positions_are_valid], include=include)
    return table if columns is None else table.select([name for name, _ in layout if name in columns])
