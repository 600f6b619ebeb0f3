"""bigWig files, through pyBigWig (the optional extra ``velkar[bigwig]``).

pyBigWig was measured against pybigtools on one track of 20M runs (bench/bench_bigwig_libraries.py,
two cores): it writes faster (18 s against 24 s; pybigtools takes a Python tuple per record)
and reads a little slower (13 s against 10 s), and writing is what the coverage command
spends its time on. It also keeps every chromosome of the header (pybigtools drops those
without records) and raises on a bad entry.
"""

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from .files import replacing
from .records import batch_of_tracks, chromosome_tracks, track_from_records, writable_values, written_runs
from .sizes import lengths_by_name
from .tables import CHROM_NAMES, END_NAMES, START_NAMES, as_arrow_table, column_name

EXTRA = "reading and writing bigWig files needs the bigwig extra: pip install 'velkar[bigwig]'"
MAGIC = (0x888FFC26).to_bytes(4, "little")
RECORD = np.dtype([("start", np.int64), ("end", np.int64), ("value", np.float64)])


def _library():
    try:
        import pyBigWig
    except ImportError:
        raise ImportError(EXTRA) from None
    return pyBigWig


def save_bigwig(batch, path, lengths=None, *, skip_zeros=True):
    """`RleBatch.to_bigwig`: writes through a temporary file beside `path`."""
    library = _library()
    with replacing(path) as temporary:
        write_bigwig(batch, temporary, lengths, skip_zeros=skip_zeros, library=library)


def write_bigwig(batch, path, lengths=None, *, skip_zeros=True, library=None, progress=None):
    """`to_bigwig` without the temporary file: writes straight to `path`. `progress` wraps
    the per-chromosome loop (for a progress bar)."""
    tracks = chromosome_tracks(batch, "a bigWig file")
    sizes = lengths_by_name(batch.lengths() if lengths is None else lengths, key=batch.keys.column_names[0])
    for _, name, rle in tracks:
        if name not in sizes:
            raise ValueError(f"chromosome {name} has a track but is not in the lengths")
        if len(rle) > sizes[name]:
            raise ValueError(f"the track of {name} is {len(rle)} long, past its length {sizes[name]}")
    with BigWigSink(path, sizes, library=library) as sink:
        for _, name, rle in progress(tracks) if progress else tracks:
            sink.add(name, rle, skip_zeros=skip_zeros)


class BigWigSink:
    """A bigWig file written a chromosome at a time, in the order of the header (sorted by
    name), so a whole genome's runs never need to be in memory at once."""

    def __init__(self, path, sizes, *, library=None):
        if not sizes:
            raise ValueError("a bigWig file needs at least one chromosome in its header; the lengths list none")
        self.writer = (library or _library()).open(str(path), "w")
        try:
            self.writer.addHeader(sorted(sizes.items(), key=lambda item: item[0].encode()))
        except BaseException:
            self.writer.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.writer.close()

    def add(self, name, rle, *, skip_zeros=True):
        """Writes the runs of one chromosome's track."""
        values = writable_values(pa.array(rle.values), "a bigWig file")
        starts, ends = pa.array(rle.starts), pa.array(rle.ends)
        keep = written_runs(values, skip_zeros)
        if keep is not None:
            starts, ends, values = starts.filter(keep), ends.filter(keep), values.filter(keep)
        if len(values):
            self.writer.addEntries([name] * len(values), starts.to_numpy(), ends=ends.to_numpy(),
                                   values=values.to_numpy().astype(np.float64), validate=False)


def read_bigwig(path, regions=None, *, fill=0):
    """Reads a bigWig file into an RleBatch of Float32 values keyed by ``chrom``, through
    pyBigWig (install it with ``pip install 'velkar[bigwig]'``).

    Every chromosome of the file's header gets a track spanning its length from the header,
    built from the file's records directly, so values come back exactly. Positions that no
    record covers hold `fill` (0 by default, as genome browsers show them; None keeps them
    null).

    `regions` restricts what is read: a BED-like table (columns ``chrom`` / ``Chromosome``
    and ``start`` / ``Start`` / ``chromStart``, ``end`` / ``End`` / ``chromEnd``, for
    example from `read_bed`) or a list of ``(chrom, start, end)``. Then only the chromosomes
    the regions name are read (those the file lacks are left out), in file order, each
    still spanning its whole length, and positions outside the regions hold `fill` as if
    no record covered them; a region past its chromosome's end is cut at the end.

    >>> import pathlib, tempfile, velkar
    >>> batch = velkar.coverage_by_key({"chrom": ["chr1"]}, [2], [5], lengths={"chr1": 10})
    >>> path = pathlib.Path(tempfile.mkdtemp()) / "coverage.bw"
    >>> batch.to_bigwig(path)
    >>> velkar.read_bigwig(path, [("chr1", 0, 3)]).get("chr1").values.to_pylist()
    [0.0, 1.0, 0.0]
    """
    return read_bigwig_tracks(path, regions, fill=fill)


def read_bigwig_tracks(path, regions=None, *, fill=0, progress=None):
    """`read_bigwig`; `progress` wraps the per-chromosome loop (for a progress bar)."""
    if fill is not None and (isinstance(fill, bool) or not isinstance(fill, (int, float))):
        raise TypeError(f"fill must be a number or None, got {type(fill).__name__}")
    library = _library()
    wanted = None if regions is None else _merged_regions(regions)
    # Checked here: pyBigWig prints its own complaints about other files on standard error.
    with open(path, "rb") as handle:
        if handle.read(4) != MAGIC:
            raise ValueError(f"{path} is not a bigWig file")
    try:
        reader = library.open(str(path))
    except RuntimeError:
        reader = None
    if reader is None:
        raise ValueError(f"{path}: cannot read this bigWig file")
    try:
        chroms = reader.chroms()
        names = [name for name in chroms if wanted is None or name in wanted]
        rles = []
        for name in progress(names) if progress else names:
            length = chroms[name]
            if wanted is None:
                records = _records(reader, name, 0, length)
            else:
                starts, ends = wanted[name]
                pieces = [_records(reader, name, int(s), min(int(e), length)) for s, e in zip(starts, ends) if s < length]
                records = np.concatenate(pieces) if pieces else np.empty(0, RECORD)
            rles.append(track_from_records(records["start"], records["end"], records["value"].astype(np.float32),
                                           length, fill))
    finally:
        reader.close()
    return batch_of_tracks(names, rles)


def _records(reader, chrom, start, end):
    """The records overlapping [start, end), cut to it."""
    found = (reader.intervals(chrom, start, end) if start < end else None) or ()
    records = np.fromiter(found, RECORD, count=len(found))
    np.maximum(records["start"], start, out=records["start"])
    np.minimum(records["end"], end, out=records["end"])
    return records


def _merged_regions(regions):
    """{chrom: (starts, ends)} of the regions, sorted, with overlapping and touching ones merged."""
    if isinstance(regions, (list, tuple)):
        if not all(isinstance(region, (list, tuple)) and len(region) == 3 for region in regions):
            raise ValueError("regions must be a table or a list of (chrom, start, end)")
        chrom, start, end = (list(column) for column in zip(*regions)) if regions else ([], [], [])
        table = pa.table({"chrom": pa.array(chrom, pa.string()), "start": pa.array(start, pa.int64()),
                          "end": pa.array(end, pa.int64())})
    else:
        table = as_arrow_table(regions)
    chrom = table.column(column_name(table, None, CHROM_NAMES, "chromosome")).cast(pa.string())
    starts = table.column(column_name(table, None, START_NAMES, "start")).to_numpy().astype(np.int64)
    ends = table.column(column_name(table, None, END_NAMES, "end")).to_numpy().astype(np.int64)
    if np.any(starts < 0) or np.any(starts > ends):
        raise ValueError("regions need 0 <= start <= end")
    keep = starts < ends
    encoded = pc.dictionary_encode(chrom.combine_chunks().filter(pa.array(keep)))
    codes = encoded.indices.to_numpy(zero_copy_only=False)
    order = np.lexsort((starts[keep], codes))
    codes, starts, ends = codes[order], starts[keep][order], ends[keep][order]
    bounds = np.searchsorted(codes, np.arange(len(encoded.dictionary) + 1))
    merged = {}
    for code, name in enumerate(encoded.dictionary.to_pylist()):
        s, e = starts[bounds[code]:bounds[code + 1]], np.maximum.accumulate(ends[bounds[code]:bounds[code + 1]])
        # A region opens a new merged one when it starts past every earlier region's end.
        opens = np.concatenate(([True], s[1:] > e[:-1]))
        closes = np.concatenate((opens[1:], [True]))
        merged[name] = (s[opens], e[closes])
    return merged
