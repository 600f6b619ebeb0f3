"""Tab-separated genome records (BED, bedGraph) read into Arrow by pyarrow's CSV reader.

The fast path is one multi-threaded `pyarrow.csv.read_csv` call. When it fails, or when the
columns it gives break a rule (negative position, start after end), a second, slower pass
over the lines finds the first bad line, so the error can name it.
"""

import re

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as csv

from .files import input_stream, text_lines

# Column kinds: how a column is converted, and what the slow pass checks in it.
TEXT = "text"  # a string, as written
POSITION = "position"  # a non-negative Int64
NUMBER = "number"  # Int64 if every value is an integer, else Float64; null for "."
VALUE = "value"  # a NUMBER that is never null
ANY = "any"  # whatever type the reader infers

ARROW_TYPES = {TEXT: pa.string(), POSITION: pa.int64()}
INTEGER_TEXT = re.compile(r"-?[0-9]+")
BLOCK_SIZE = 1 << 23  # bytes per parse block: 8 MB blocks read BED about 10% faster than the 1 MB default


def is_skipped(line):
    """Blank lines, `#` comments and UCSC `track` / `browser` lines hold no record."""
    words = line.split(None, 1)
    return not words or words[0].startswith("#") or words[0] in ("track", "browser")


def first_record(path):
    """(number of lines before the first record, that record's fields), or (lines, None) if none."""
    number = 0
    for number, line in text_lines(path):
        if not is_skipped(line):
            return number - 1, line.split("\t")
    return number, None


def _skip_headers(row):
    # Header lines with another field count than the records reach the handler; a stray
    # record with the wrong count is an error.
    return "skip" if is_skipped(row.text) else "error"


def read_records(path, columns, skip, *, what, rules=(), include=None):
    """Reads `path` into a pyarrow Table with the named `columns` (name, kind), after the
    `skip` lines before the first record; only the columns named in `include` when given.

    `rules` are vectorised checks, `rule(table)` true when every row is fine. Any failure
    becomes a ValueError naming the file and the first bad line.
    """
    names = [name for name, _ in columns]
    if include is not None:
        include = [name for name in names if name in include]
    read = csv.ReadOptions(column_names=names, skip_rows=skip, block_size=BLOCK_SIZE)
    parse = csv.ParseOptions(delimiter="\t", quote_char=False, invalid_row_handler=_skip_headers)
    convert = csv.ConvertOptions(
        column_types={name: ARROW_TYPES[kind] for name, kind in columns if kind in ARROW_TYPES},
        null_values=["."],
        strings_can_be_null=False,
        quoted_strings_can_be_null=False,
        include_columns=include,
    )
    try:
        with input_stream(path) as stream:
            table = csv.read_csv(stream, read, parse, convert)
    except pa.ArrowException as error:
        table = _read_filtered(path, columns, read, parse, convert, error, what, include or names)
    for name, kind in columns:
        if name not in table.column_names:
            continue
        column = table.column(name)
        if kind in (POSITION, VALUE) and column.null_count:
            _raise_bad_line(path, columns, what, table.column_names)
        if kind in (NUMBER, VALUE) and not pa.types.is_integer(column.type):
            if not (pa.types.is_floating(column.type) or pa.types.is_null(column.type)):
                _raise_bad_line(path, columns, what, table.column_names)
            table = table.set_column(table.column_names.index(name), name, column.cast(pa.float64()))
    for rule in rules:
        if not rule(table):
            _raise_bad_line(path, columns, what, table.column_names)
    return _contiguous(table)


def _contiguous(table):
    """The table with one chunk per column. The engine takes one chunk without a copy (it
    concatenates chunked input), and building it a column at a time frees each chunked
    column as soon as its copy exists, so the two never coexist whole."""
    names = table.column_names
    columns = {}
    for name in names:
        columns[name] = table.column(name).combine_chunks()
        table = table.drop_columns([name])
    return pa.table(columns)


def _read_filtered(path, columns, read, parse, convert, error, what, checked):
    """The reader failed: names the bad line, or, when every line is fine, the failure came
    from header lines between records that have the records' field count, and the records
    are read again with every skipped line left out."""
    _raise_bad_line(path, columns, what, checked, fallback=None)
    kept = "".join(line + "\n" for _, line in text_lines(path) if not is_skipped(line))
    read = csv.ReadOptions(column_names=read.column_names, block_size=BLOCK_SIZE)
    try:
        return csv.read_csv(pa.BufferReader(kept.encode()), read, parse, convert)
    except pa.ArrowException:
        raise ValueError(f"{path}: cannot read the {what} records: {_one_line(error)}") from None


def _raise_bad_line(path, columns, what, checked, fallback="cannot read the records"):
    """Raises a ValueError naming the first bad line, looking into the `checked` columns;
    without one, raises with `fallback` (or returns, when `fallback` is None)."""
    expected = len(columns)
    for number, line in text_lines(path):
        if is_skipped(line):
            continue
        fields = line.split("\t")
        if len(fields) != expected:
            if len(fields) < 3:
                problem = f"expected at least 3 tab-separated fields, found {len(fields)}"
            else:
                problem = f"expected {expected} tab-separated fields like the first record, found {len(fields)}"
        else:
            record = dict(zip((name for name, _ in columns), fields))
            problem = _field_problem(record, [(name, kind) for name, kind in columns if name in checked])
        if problem:
            raise ValueError(f"{path}, line {number}: {problem}")
    if fallback is not None:
        raise ValueError(f"{path}: {fallback} as {what}")


def _field_problem(record, columns):
    for name, kind in columns:
        text = record[name]
        if kind == POSITION:
            if not INTEGER_TEXT.fullmatch(text):
                return f"{name} {text!r} is not an integer"
            if int(text) < 0:
                return f"{name} {text} is negative"
        elif kind == VALUE or (kind == NUMBER and text != "."):
            try:
                float(text)
            except ValueError:
                return f"{name} {text!r} is not a number"
    names = {name for name, _ in columns}
    if {"start", "end"} <= names and INTEGER_TEXT.fullmatch(record["start"]) \
            and INTEGER_TEXT.fullmatch(record["end"]) and int(record["start"]) > int(record["end"]):
        return f"start {record['start']} is after end {record['end']}"
    return None


def positions_are_valid(table):
    """Start and end are non-negative and start <= end on every row."""
    start, end = table.column("start"), table.column("end")
    if len(start) == 0:
        return True
    return pc.min(start).as_py() >= 0 and not pc.any(pc.greater(start, end)).as_py()


def _one_line(error):
    return " ".join(str(error).split())
