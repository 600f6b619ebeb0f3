"""Coverage straight from aligned reads: BAM, CRAM and SAM files, read through htslib by the
engine (the extension module _velkar_alignments), a chromosome at a time, with no Python
object per read. This module checks the options, then scales, bins and smooths the counts
with batch calls.
"""

import numbers
import os
import re

DEFAULT_EXCLUDE_FLAGS = 1796  # unmapped, secondary, QC-fail, duplicate: as mosdepth
DUPLICATE_FLAG = 1024
NORMALIZATIONS = ("cpm", "rpkm", "bpm", "rpgc")
BAM_MAGIC = b"BAM\x01"
CRAM_MAGIC = b"CRAM"
SAM_HEADER_TAGS = (b"@HD\t", b"@SQ\t", b"@RG\t", b"@PG\t", b"@CO\t")
# "chr1:1,000-2,000" (1-based, both ends included, as samtools writes regions), "chr1:1000"
# (to the end) or "chr1" (the whole chromosome).
_REGION = re.compile(r"(?P<name>.+):(?P<start>[\d,]+)(-(?P<end>[\d,]+))?")
_WHOLE = -1  # a region's end that stands for its chromosome's end
# Lengths and shifts beyond any genome, kept far from 64-bit overflow in the engine's sums.
LARGEST = 1 << 40


def read_alignments(
    path,
    *,
    reference=None,
    regions=None,
    min_mapq=0,
    include_flags=0,
    exclude_flags=DEFAULT_EXCLUDE_FLAGS,
    span=False,
    extend=None,
    fragments=False,
    center=False,
    shift=None,
    by=("chrom",),
    normalize=None,
    effective_genome_size=None,
    scale=None,
    bin_size=None,
    smooth=None,
    blacklist=None,
    threads=None,
    strand=None,
    min_fragment_length=None,
    max_fragment_length=None,
):
    """The coverage of the alignments of a BAM, CRAM or SAM file, as an RleBatch keyed by
    ``chrom`` (or ``chrom`` and ``strand`` with ``by=("chrom", "strand")``, strands
    ``"+"`` and ``"-"``), each key spanning its chromosome's length from the file's header.

    The file is read by the engine through htslib, one chromosome at a time (a
    coordinate-sorted file; any other is held whole), on `threads` threads (all processors
    by default) for decompression, and each kept alignment's intervals go straight into the
    coverage sweep.

    Which alignments count:
      - `min_mapq`: the least mapping quality (bamCoverage ``--minMappingQuality``,
        mosdepth ``-Q``);
      - `include_flags`, `exclude_flags`: SAM flags an alignment must have all of / none of
        (``--samFlagInclude`` / ``--samFlagExclude``, mosdepth ``-i`` / ``-F``); by default
        unmapped, secondary, QC-fail and duplicate alignments are left out (1796, as
        mosdepth); ``exclude_flags=772`` keeps duplicates;
      - `min_fragment_length`, `max_fragment_length`: paired alignments whose |TLEN| lies
        outside are left out (``--minFragmentLength`` / ``--maxFragmentLength``);
      - `strand`: ``"+"`` or ``"-"`` counts one strand only (that of the first mate for
        pairs);
      - `blacklist`: a BED file or table of regions; an alignment covering any of them is
        left out, of the coverage and of the normalisation counts alike
        (``--blackListFileName``);
      - `regions`: a list of ``"chr1:1000-2000"`` texts (1-based, both ends included, as
        samtools takes them; ``"chr1"`` for a whole chromosome) or a BED-like table
        (0-based); only the alignments there are read, through the file's index, and only
        those positions are covered; the batch has the regions' chromosomes only
        (``--region``).

    What each alignment covers:
      - its aligned blocks by default: CIGAR ``D`` and ``N`` are not covered, as
        ``bedtools genomecov -split`` and bamCoverage count; `span` covers the whole span;
      - `extend`: True extends the reads of proper pairs to their mates (the fragment);
        a number also extends other reads to that fragment length from their 5' end
        (``--extendReads``); mates more than 4 fragment lengths (or 1000 bases) apart stay
        reads;
      - `fragments`: each proper pair counts once, over its whole fragment, and nothing else
        counts (mosdepth ``--fragment-mode``);
      - `center`: with `extend` or `fragments`, a read-length stretch at the centre of the
        fragment (``--centerReads``);
      - `shift`: moves of the 5' ends, ``(plus, minus)`` in positions (``(4, -5)`` for
        ATAC-seq, as ``alignmentSieve --ATACshift``); a number ``s`` means ``(s, -s)``.
        A fragment from a pair has both ends moved.

    What is reported:
      - `normalize`: ``"cpm"`` (counts per million counted alignments), ``"rpkm"`` (per
        kilobase of bin and million alignments), ``"bpm"`` (scaled so that the bins add up
        to a million) or ``"rpgc"`` (1x average coverage: times `effective_genome_size` /
        (alignments x fragment length), the fragment length being `extend`'s, the median
        fragment length of the proper pairs with ``extend=True`` or `fragments`, else the
        median read length), as bamCoverage ``--normalizeUsing`` defines them over the
        alignments counted after every filter; `scale` multiplies as well
        (``--scaleFactor``);
      - `bin_size`: the mean coverage per bin of that many bases (``--binSize``);
      - `smooth`: with `bin_size`, each bin the mean of the bins within `smooth` bases
        around it (``--smoothLength``: ``smooth // bin_size`` bins, made odd, fewer at a
        chromosome's ends).

    Counts come as Int64; binned, smoothed or scaled coverage as Float64. A missing file is
    an OSError; a file of another format, damaged or truncated, a region query without an
    index or on a chromosome the header lacks, a ValueError naming the file.

    >>> import velkar
    >>> coverage = velkar.read_alignments("reads.bam")  # doctest: +SKIP
    >>> velkar.read_alignments("reads.cram", normalize="cpm", bin_size=50)  # doctest: +SKIP
    """
    from _velkar_alignments import read_alignments as _read_alignments

    path = os.fspath(path)
    keys = _key_columns(by)
    by_strand = "strand" in keys
    if strand not in (None, "+", "-"):
        raise ValueError(f'strand must be "+", "-" or None, got {strand!r}')
    if strand is not None and by_strand:
        raise ValueError('strand picks one strand; by=("chrom", "strand") gives both')
    for name, value in (("include_flags", include_flags), ("exclude_flags", exclude_flags)):
        _check_integer(name, value, 0, 0xFFFF)
    _check_integer("min_mapq", min_mapq, 0, 255)
    extend_length = _extension(extend)
    shift_plus, shift_minus = _shifts(shift)
    if normalize is not None and normalize not in NORMALIZATIONS:
        raise ValueError(f"normalize must be one of {', '.join(NORMALIZATIONS)} or None, got {normalize!r}")
    if normalize == "rpgc":
        if effective_genome_size is None:
            raise ValueError('normalize="rpgc" needs effective_genome_size')
        _check_number("effective_genome_size", effective_genome_size)
    if scale is not None:
        _check_number("scale", scale)
    if bin_size is not None:
        _check_integer("bin_size", bin_size, 1)
    if smooth is not None:
        if bin_size is None:
            raise ValueError("smooth averages bins: give bin_size too")
        _check_integer("smooth", smooth, bin_size)
    threads = (os.cpu_count() or 1) if threads is None else threads
    _check_integer("threads", threads, 1)
    bounds = {}
    for name, value in (("min_fragment_length", min_fragment_length), ("max_fragment_length", max_fragment_length)):
        if value is not None:
            _check_integer(name, value, 1, LARGEST)
        bounds[name] = value or 0

    batch, counts = _read_alignments(
        path,
        "" if reference is None else os.fspath(reference),
        None if regions is None else _regions(regions),
        [] if blacklist is None else _intervals(blacklist),
        min_mapq,
        include_flags,
        exclude_flags,
        bounds["min_fragment_length"],
        bounds["max_fragment_length"],
        bool(span),
        extend_length is not None,
        extend_length or 0,
        bool(fragments),
        bool(center),
        shift_plus,
        shift_minus,
        by_strand or strand is not None,
        threads,
    )
    counted = counts["counted_plus"] + counts["counted_minus"]
    if strand is not None:
        batch = strand_tracks(batch, strand)
        counted = counts["counted_plus" if strand == "+" else "counted_minus"]
    if bin_size is not None:
        batch = _binned(batch, bin_size, smooth)
    factor = _normalization(
        normalize, batch, counted, counts, bin_size, extend_length, effective_genome_size, fragments, extend
    )
    if scale is not None:
        factor = scale if factor is None else factor * scale
    return batch if factor is None else batch * float(factor)


def _key_columns(by):
    keys = (by,) if isinstance(by, str) else tuple(by)
    if keys not in (("chrom",), ("chrom", "strand")):
        raise ValueError(f'by must be ("chrom",) or ("chrom", "strand"), got {by!r}')
    return keys


def _check_integer(name, value, least, most=None):
    if not isinstance(value, numbers.Integral) or isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    if value < least or (most is not None and value > most):
        bounds = f"from {least} to {most}" if most is not None else f"at least {least}"
        raise ValueError(f"{name} must be {bounds}, got {value}")


def _check_number(name, value):
    import math

    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise TypeError(f"{name} must be a number, got {type(value).__name__}")
    if not math.isfinite(value) or value <= 0:
        raise ValueError(f"{name} must be a positive number, got {value}")


def _extension(extend):
    """None: no extension; 0: to mates only; a length: to mates, others to that length."""
    if extend is None or extend is False:
        return None
    if extend is True:
        return 0
    _check_integer("extend", extend, 1, LARGEST)
    return int(extend)


def _shifts(shift):
    if shift is None:
        return 0, 0
    if isinstance(shift, numbers.Integral) and not isinstance(shift, bool):
        _check_integer("shift", shift, -LARGEST, LARGEST)
        return int(shift), -int(shift)
    try:
        plus, minus = shift
    except (TypeError, ValueError):
        raise TypeError(f"shift must be an integer or a pair (plus, minus), got {shift!r}") from None
    for value in (plus, minus):
        if not isinstance(value, numbers.Integral) or isinstance(value, bool):
            raise TypeError(f"shift must be an integer or a pair (plus, minus), got {shift!r}")
        _check_integer("shift", value, -LARGEST, LARGEST)
    return int(plus), int(minus)


def _regions(regions):
    """(chrom, start, end) triples, 0-based, of region texts or a BED-like table."""
    if isinstance(regions, str):
        regions = [regions]
    if isinstance(regions, (list, tuple)) and all(isinstance(r, str) for r in regions):
        return [_parse_region(text) for text in regions]
    return _intervals(regions)


def _parse_region(text):
    match = _REGION.fullmatch(text)
    if match is None:
        return (text, 0, _WHOLE)  # a chromosome name, maybe holding a colon
    start = int(match["start"].replace(",", ""))
    end = _WHOLE if match["end"] is None else int(match["end"].replace(",", ""))
    if start < 1 or (end != _WHOLE and end < start):
        raise ValueError(f"region {text!r}: positions are 1-based, start at most end")
    return (match["name"], start - 1, end)


def _intervals(table):
    """(chrom, start, end) triples of a BED file path or a BED-like table."""
    from .tables import CHROM_NAMES, END_NAMES, START_NAMES, as_arrow_table, column_name

    if isinstance(table, (str, os.PathLike)):
        from .bed import read_bed

        table = read_bed(table, columns=["chrom", "start", "end"])
    elif isinstance(table, (list, tuple)):
        return [(str(chrom), int(start), int(end)) for chrom, start, end in table]
    data = as_arrow_table(table)
    names = [
        column_name(data, None, choices, what)
        for choices, what in ((CHROM_NAMES, "chrom"), (START_NAMES, "start"), (END_NAMES, "end"))
    ]
    chroms, starts, ends = (data.column(name).to_pylist() for name in names)
    return list(zip(map(str, chroms), starts, ends))


def strand_tracks(batch, strand):
    """The tracks of one strand of a batch keyed by chrom and strand, keyed by chrom only."""
    import pyarrow as pa
    import pyarrow.compute as pc
    from _velkar import coverage_by_key

    runs = batch.to_arrow()
    runs = runs.filter(pc.equal(runs.column("strand"), strand))
    lengths = pa.table(batch.lengths())
    lengths = lengths.filter(pc.equal(lengths.column("strand"), strand)).drop_columns(["strand"])
    return coverage_by_key(
        runs.select(["chrom"]), runs.column("start"), runs.column("end"), values=runs.column("value"), lengths=lengths
    )


def _binned(batch, bin_size, smooth):
    """The mean per bin (as RleBatch.bin gives it), smoothed over `smooth` bases of bins, as
    a batch again: each bin's value over its positions."""
    import pyarrow as pa
    from _velkar import coverage_by_key

    lengths = pa.table(batch.lengths())
    table = batch.bin(bin_size, agg="mean")
    values = table.column("value").to_numpy()
    if smooth is not None:
        values = _smoothed(values, table.column("start").to_numpy(), smooth // bin_size)
    keys = table.select(lengths.column_names[:-1])
    return coverage_by_key(
        keys, table.column("start"), table.column("end"), values=pa.array(values, pa.float64()), lengths=lengths
    )


def _smoothed(values, starts, window):
    """The mean of each bin and its neighbours within `window` bins (made odd) centred on
    it, fewer at a sequence's ends; a sequence starts where a bin starts at 0."""
    import numpy as np

    half = window // 2
    n = len(values)
    index = np.arange(n)
    first = np.maximum.accumulate(np.where(starts == 0, index, 0))  # the sequence's first bin
    last = np.empty(n, np.int64)  # one past the sequence's last bin
    boundaries = np.append(np.flatnonzero(starts == 0), n)
    last[:] = np.repeat(boundaries[1:], np.diff(boundaries))
    low = np.maximum(index - half, first)
    high = np.minimum(index + half + 1, last)
    total = np.concatenate(([0.0], np.cumsum(values, dtype=np.float64)))
    return (total[high] - total[low]) / (high - low)


def _normalization(normalize, batch, counted, counts, bin_size, extend_length, genome_size, fragments, extend):
    """The factor bamCoverage's --normalizeUsing multiplies by, or None."""
    if normalize is None:
        return None
    if normalize == "bpm":
        import pyarrow as pa

        if bin_size:
            total = _bin_total(batch, bin_size)
        else:
            total = float(pa.table(batch.sum()).column("sum").to_numpy().sum())
        return 1e6 / total if total else 1.0
    if counted == 0:
        return 1.0  # nothing counted: all zero, whatever the factor
    if normalize == "cpm":
        return 1e6 / counted
    if normalize == "rpkm":
        return 1e9 / (counted * (bin_size or 1))
    if extend_length:
        fragment = extend_length
    elif (extend is not None and extend is not False) or fragments:
        fragment = counts["median_fragment_length"] or counts["median_read_length"]
    else:
        fragment = counts["median_read_length"]
    return genome_size / (counted * fragment) if fragment else 1.0


def _bin_total(batch, bin_size):
    """The sum of the bins' values of a binned batch: each run's value times the bins it
    spans (the last bin of a sequence may be shorter)."""
    import numpy as np

    runs = batch.to_arrow()
    starts, ends = runs.column("start").to_numpy(), runs.column("end").to_numpy()
    values = runs.column("value").to_numpy()
    bins = -(-ends // bin_size) - starts // bin_size
    return float(np.dot(values, bins))


def alignment_format(head):
    """ "bam", "cram" or "sam" when the first bytes of a file (inflated, for gzip) are those
    of one, else None."""
    if head.startswith(CRAM_MAGIC):
        return "cram"
    if head.startswith(BAM_MAGIC):
        return "bam"
    if head.startswith(SAM_HEADER_TAGS):
        return "sam"
    return None
