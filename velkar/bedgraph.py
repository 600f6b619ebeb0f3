"""bedGraph files: one (chrom, start, end, value) record per run."""

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as csv

from .files import BgzfOutput, open_input, replacing
from .records import batch_of_tracks, chromosome_tracks, track_from_records, writable_values, written_runs
from .sizes import lengths_by_name
from .text_records import POSITION, TEXT, VALUE, first_record, positions_are_valid, read_records

BEDGRAPH_COLUMNS = (("chrom", TEXT), ("start", POSITION), ("end", POSITION), ("value", VALUE))


def save_bedgraph(batch, path, *, skip_zeros=True):
    """`RleBatch.to_bedgraph`: writes through a temporary file beside `path`."""
    with replacing(path) as temporary:
        write_bedgraph(batch, temporary, skip_zeros=skip_zeros, compress=str(path).endswith(".gz"))


def write_bedgraph(batch, path, *, skip_zeros=True, compress=False):
    """`to_bedgraph` without the temporary file: writes straight to `path`."""
    tracks = chromosome_tracks(batch, "a bedGraph file")
    runs = batch.to_arrow()
    order = np.array([position for position, _, _ in tracks], np.int64)
    if len(order) and np.any(order != np.arange(len(order))):
        # The run table holds each key's runs together, in key order: move whole blocks.
        counts = np.asarray(batch.run_counts())
        offsets = np.concatenate(([0], np.cumsum(counts)[:-1]))
        sorted_counts = counts[order]
        sorted_offsets = np.concatenate(([0], np.cumsum(sorted_counts)[:-1]))
        indices = np.repeat(offsets[order] - sorted_offsets, sorted_counts) + np.arange(int(counts.sum()))
        runs = runs.take(indices)
    with BedGraphSink(path, compress=compress) as sink:
        sink.add_records(*(runs.column(i) for i in range(4)), skip_zeros=skip_zeros)


class BedGraphSink:
    """A bedGraph file written a chromosome at a time, in the order given (callers give
    them sorted by name), so a whole genome's runs never need to be in memory at once."""

    OPTIONS = csv.WriteOptions(include_header=False, delimiter="\t", quoting_style="none")

    def __init__(self, path, *, compress=False):
        self.stream = pa.PythonFile(BgzfOutput(path), mode="w") if compress else pa.OSFile(path, "wb")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stream.close()

    def add_records(self, chroms, starts, ends, values, *, skip_zeros=True):
        """Writes records given as columns."""
        values = writable_values(values, "a bedGraph file")
        keep = written_runs(values, skip_zeros)
        if keep is not None:
            chroms, starts, ends, values = (column.filter(keep) for column in (chroms, starts, ends, values))
        if pa.types.is_dictionary(chroms.type):
            chroms = chroms.cast(pa.dictionary(chroms.type.index_type, pa.string()))
        else:
            chroms = chroms.cast(pa.string())
        records = pa.table({"chrom": chroms, "start": starts, "end": ends, "value": _value_text(values)})
        csv.write_csv(records, self.stream, self.OPTIONS)


def _value_text(values):
    if not pa.types.is_floating(values.type):
        return values
    # Arrow writes the shortest text that reads back exactly; integral values get ".0" so
    # the reader can tell a Float64 track from an Int64 one.
    text = values.cast(pa.string())
    integral = pc.and_(pc.is_finite(values), pc.equal(pc.floor(values), values))
    plain = pc.and_(integral, pc.invert(pc.match_substring(text, "e")))
    return pc.if_else(plain, pc.binary_join_element_wise(text, ".0", ""), text)


def read_bedgraph(path, *, lengths=None, fill=0):
    """Reads a bedGraph file (plain or gzip) into an RleBatch keyed by ``chrom``.

    The tracks are built from the records' runs directly, so values come back exactly:
    Int64 when every value is an integer, else Float64. Positions that no record covers
    hold `fill` (0 by default, as genome browsers show them; None keeps them null). Blank
    lines, ``#`` comments and ``track`` / ``browser`` lines are skipped wherever they are;
    records may come in any order but must not overlap; empty records (start == end) are
    dropped. `path` may also be a pipe, a FIFO, standard input (``/dev/stdin``) or a process
    substitution (``/dev/fd/N``): that input is read once and kept in memory. A malformed
    line (a position that is not a decimal integer, a value that is not a number, a NUL
    byte, more than 1 MiB) is a ValueError naming the file and line.

    With `lengths` (a dict ``{chrom: length}`` or a table such as `read_chrom_sizes`
    gives), every chromosome listed gets a track spanning its length, in the order listed,
    and a record on an unlisted chromosome or past a chromosome's end is a ValueError.
    Without it the chromosomes come in the order they first appear and each track ends at
    its last record.

    >>> import pathlib, tempfile, velkar
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "signal.bedgraph"
    >>> _ = path.write_text("chr1\\t2\\t5\\t1.5\\n")
    >>> velkar.read_bedgraph(path, lengths={"chr1": 8}).get("chr1").values.to_pylist()
    [0.0, 1.5, 0.0]
    """
    if fill is not None and (isinstance(fill, bool) or not isinstance(fill, (int, float))):
        raise TypeError(f"fill must be a number or None, got {type(fill).__name__}")
    sizes = None if lengths is None else lengths_by_name(lengths)
    source = open_input(path)
    skip, first = first_record(source)
    if first is None:
        table = pa.table(
            {
                "chrom": pa.array([], pa.string()),
                "start": pa.array([], pa.int64()),
                "end": pa.array([], pa.int64()),
                "value": pa.array([], pa.float64()),
            }
        )
    else:
        table = read_records(source, BEDGRAPH_COLUMNS, skip, what="bedGraph", rules=[positions_are_valid])
    encoded = pc.dictionary_encode(table.column("chrom").combine_chunks())
    names = encoded.dictionary.to_pylist()
    chrom = encoded.indices.to_numpy(zero_copy_only=False)
    starts = table.column("start").to_numpy()
    ends = table.column("end").to_numpy()
    values = table.column("value").to_numpy()
    if np.any(starts == ends):
        keep = starts < ends
        chrom, starts, ends, values = chrom[keep], starts[keep], ends[keep], values[keep]
    same = chrom[1:] == chrom[:-1]
    # The dictionary lists names in order of first appearance, so grouped records have
    # non-decreasing codes.
    if np.any(chrom[1:] < chrom[:-1]) or np.any(same & (starts[1:] < starts[:-1])):
        order = np.lexsort((starts, chrom))
        chrom, starts, ends, values = chrom[order], starts[order], ends[order], values[order]
        same = chrom[1:] == chrom[:-1]
    overlaps = np.flatnonzero(same & (starts[1:] < ends[:-1]))
    if len(overlaps):
        i = overlaps[0]
        raise ValueError(
            f"{source}: records overlap on {names[chrom[i]]}: {starts[i]}-{ends[i]} and {starts[i + 1]}-{ends[i + 1]}"
        )
    bounds = np.searchsorted(chrom, np.arange(len(names) + 1))
    found = {name: (bounds[code], bounds[code + 1]) for code, name in enumerate(names)}
    if sizes is None:
        sizes = {name: int(ends[stop - 1]) if stop > start else 0 for name, (start, stop) in found.items()}
    else:
        for name, (start, stop) in found.items():
            if name not in sizes:
                raise ValueError(f"{source}: chromosome {name} is not in the lengths")
            if stop > start and ends[stop - 1] > sizes[name]:
                raise ValueError(
                    f"{source}: a record on {name} ends at {ends[stop - 1]}, past its length {sizes[name]}"
                )
    rles = []
    for name, length in sizes.items():
        start, stop = found.get(name, (0, 0))
        rles.append(track_from_records(starts[start:stop], ends[start:stop], values[start:stop], length, fill))
    return batch_of_tracks(list(sizes), rles)
