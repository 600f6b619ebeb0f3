"""The ``velkar`` command line: coverage tracks of BED files, track arithmetic, region statistics,
signal matrices and their pictures."""

import argparse
import contextlib
import math
import os
import signal
import sys
import threading
import time

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as csv
from _velkar import coverage_by_key

from .alignments import DEFAULT_EXCLUDE_FLAGS, DUPLICATE_FLAG, NORMALIZATIONS, alignment_format
from .bed import BED_COLUMNS, bed_column_names, read_bed
from .bedgraph import read_bedgraph, write_bedgraph
from .bigwig import MAGIC, read_bigwig, write_bigwig, zoom_stats
from .blocks import BLOCK_COLUMNS, spread_over_blocks
from .files import open_input, replacing, standard_input
from .sizes import read_chrom_sizes

BIGWIG_SUFFIXES = (".bw", ".bigwig")
BEDGRAPH_SUFFIXES = (".bedgraph.gz", ".bg.gz", ".bedgraph", ".bg")
STATISTICS = ("mean", "max", "min", "sum", "std", "count", "var")
OPERATIONS = ("log2ratio", "ratio", "subtract", "add", "mean")
PSEUDOCOUNT = 1.0
PROGRESS_DELAY = 1.0  # seconds a step runs before its progress shows

COVERAGE_EXAMPLE = """examples:
  velkar coverage reads.bed.gz -g hg38.chrom.sizes -o reads.bw --normalize cpm
  velkar coverage peaks.bed -g hg38.chrom.sizes -o peaks.bedgraph --values score
  velkar coverage reads.bed -g hg38.chrom.sizes -o reads.bw --strand split   # reads.plus.bw, reads.minus.bw
  bedtools bamtobed -split -i reads.bam | velkar coverage - -g hg38.chrom.sizes -o reads.bw"""
COMPARE_EXAMPLE = """examples:
  velkar compare chip.bw input.bw -o enrichment.bw --op log2ratio
  velkar compare a.bedgraph b.bw -g hg38.chrom.sizes -o difference.bedgraph --op subtract"""
STATS_EXAMPLE = """example:
  velkar stats signal.bw peaks.bed --agg mean,max -o peaks.tsv"""
MATRIX_EXAMPLE = """examples:
  velkar matrix chip.bw input.bw -R genes.bed -o genes.matrix.gz -b 2000 -a 2000 -m 5000 --bin-size 50
  velkar matrix chip.bw -R peaks.bed --mode reference-point --reference-point center -b 1000 -a 1000 -o peaks.matrix.gz
  velkar matrix chip.bw -R active.bed silent.bed -o genes.matrix.gz --sort mean --skip-zeros"""
PLOT_PROFILE_EXAMPLE = """example:
  velkar plot-profile genes.matrix.gz -o profile.png --spread sem"""
PLOT_HEATMAP_EXAMPLE = """example:
  velkar plot-heatmap genes.matrix.gz -o heatmap.pdf --sort mean --percentile 98"""
SUMMARY_EXAMPLE = """examples:
  velkar summary a.bw b.bw c.bw --bin-size 10000 -o summary.tsv --plot correlation.png --method spearman
  velkar summary a.bw b.bw -R peaks.bed -o peaks.tsv"""


class Progress:
    """Progress bars on standard error (with tqdm, when installed), only on a terminal and
    only for steps that run longer than a second."""

    def __init__(self, quiet):
        self.tqdm = None
        if not quiet and sys.stderr.isatty():
            with contextlib.suppress(ImportError):
                from tqdm import tqdm

                self.tqdm = tqdm

    @contextlib.contextmanager
    def step(self, description, total=None, unit="step"):
        """A bar for one step; yields a function that advances it by one item."""
        if self.tqdm is None:
            yield lambda: None
            return
        bar = self.tqdm(
            total=total,
            desc=description,
            delay=PROGRESS_DELAY,
            leave=False,
            unit=unit,
            file=sys.stderr,
            bar_format=None if total else "{desc}: {elapsed}",
        )
        done = threading.Event()

        def tick():
            # A single long call (a file read, a coverage sweep) advances nothing; keep the
            # elapsed time moving while it runs.
            started = time.monotonic()
            while not done.wait(0.5):
                if time.monotonic() - started >= PROGRESS_DELAY:
                    bar.refresh()

        ticker = threading.Thread(target=tick, daemon=True)
        ticker.start()
        try:
            yield bar.update
        finally:
            done.set()
            ticker.join()
            bar.close()

    def over(self, description, unit):
        """A function that wraps a per-item loop in a bar."""

        def wrap(items):
            with self.step(description, total=len(items), unit=unit) as advance:
                for item in items:
                    yield item
                    advance()

        return wrap


def output_format(path):
    lower = str(path).lower()
    if lower.endswith(BIGWIG_SUFFIXES):
        return "bigwig"
    if lower.endswith(BEDGRAPH_SUFFIXES):
        return "bedgraph"
    raise ValueError(
        f"{path}: cannot tell the output format from the name; end it with "
        f"{', '.join(BIGWIG_SUFFIXES + BEDGRAPH_SUFFIXES)}"
    )


def strand_path(path, strand):
    """out.bw -> out.plus.bw, out.bedgraph.gz -> out.minus.bedgraph.gz."""
    lower = str(path).lower()
    suffix = next(s for s in BIGWIG_SUFFIXES + BEDGRAPH_SUFFIXES if lower.endswith(s))
    return f"{path[: -len(suffix)]}.{strand}{path[-len(suffix) :]}"


def write_outputs(outputs, progress):
    """Writes every (batch, path) or none: each goes to a temporary file first."""
    with contextlib.ExitStack() as stack:
        temporaries = [stack.enter_context(replacing(path)) for _, path in outputs]
        for (batch, path), temporary in zip(outputs, temporaries):
            with progress.step(f"writing {path}"):
                if output_format(path) == "bigwig":
                    write_bigwig(batch, temporary)
                else:
                    write_bedgraph(batch, temporary, compress=path.lower().endswith(".gz"))


def opened(name):
    """The Input a command-line argument names; "-" is standard input."""
    return standard_input() if name == "-" else open_input(name)


def values_column(column):
    """A column name, or a 1-based column number as bedtools takes it."""
    if column is None or not column.isdigit():
        return column
    number = int(column)
    if number < 1:
        raise ValueError(f"--values: column numbers start at 1, got {number}")
    return BED_COLUMNS[number - 1][0] if number <= len(BED_COLUMNS) else f"column{number}"


def sizes_of(genome):
    """{chromosome: length} of a chromosome sizes file."""
    table = read_chrom_sizes(genome)
    return dict(zip(table.column("chrom").to_pylist(), table.column("length").to_pylist()))


def summable(column, name):
    """The values as numpy adds them up, whatever width the file's type has: integers in
    Int64 (booleans too) or UInt64, floats in Float64."""
    kind = column.type
    if pa.types.is_boolean(kind) or pa.types.is_signed_integer(kind):
        return column.cast(pa.int64())
    if pa.types.is_unsigned_integer(kind):
        return column.cast(pa.uint64())
    if pa.types.is_floating(kind) or pa.types.is_null(kind):
        return column.cast(pa.float64())
    raise ValueError(f"--values: column {name} holds {kind}, not numbers")


def known_chromosomes(bed, sizes, source, genome, skip_unknown):
    """The intervals on chromosomes `sizes` lists, with the chromosome dictionary-encoded.
    Others are an error naming them all, or, with `skip_unknown`, left out and counted on
    standard error."""
    chrom = pc.dictionary_encode(bed.column("chrom").combine_chunks())
    bed = bed.set_column(bed.column_names.index("chrom"), "chrom", chrom)
    names = chrom.dictionary.to_pylist()
    unknown = [code for code, name in enumerate(names) if name not in sizes]
    if not unknown:
        return bed
    if not skip_unknown:
        raise ValueError(
            f"{source}: intervals on {', '.join(names[code] for code in unknown)}, which {genome} "
            f"does not list (--skip-unknown leaves them out)"
        )
    codes = chrom.indices.to_numpy(zero_copy_only=False)
    counts = np.bincount(codes, minlength=len(names))
    print(
        f"velkar: left out {int(counts[unknown].sum()):,} intervals on chromosomes {genome} does not list: "
        + ", ".join(f"{names[code]} {counts[code]:,}" for code in unknown),
        file=sys.stderr,
    )
    return bed.filter(pa.array(~np.isin(codes, unknown)))


def run_coverage(args, progress):
    if alignments_input(args):
        return run_alignment_coverage(args, progress)
    output_format(args.output)
    genome = opened(args.genome)
    sizes = sizes_of(genome)
    values = values_column(args.values)
    source = opened(args.input)
    blocks = not args.span and set(BLOCK_COLUMNS) <= set(bed_column_names(source))
    columns = ["chrom", "start", "end"] + (["strand"] if args.strand != "both" else []) + ([values] if values else [])
    with progress.step(f"reading {source}"):
        bed = read_bed(source, columns=columns + (list(BLOCK_COLUMNS) if blocks else []))
    bed = known_chromosomes(bed, sizes, source, genome, args.skip_unknown)
    if values:
        bed = bed.set_column(bed.column_names.index(values), values, summable(bed.column(values), values))
    if args.strand == "split":
        parts = [
            (bed.filter(pc.equal(bed.column("strand"), sign)), strand_path(args.output, name))
            for sign, name in (("+", "plus"), ("-", "minus"))
        ]
    elif args.strand in ("+", "-"):
        parts = [(bed.filter(pc.equal(bed.column("strand"), args.strand)), args.output)]
    else:
        parts = [(bed, args.output)]
    del bed
    counted = sum(part.num_rows for part, _ in parts)  # intervals, not blocks
    if blocks:
        parts = [(spread_over_blocks(part, "start", "end"), path) for part, path in parts]
    scale = args.scale
    if args.normalize == "cpm":
        scale = 1e6 / counted if counted else 1.0
    with contextlib.ExitStack() as stack:
        temporaries = [stack.enter_context(replacing(path)) for _, path in parts]
        for temporary in temporaries:
            part, path = parts.pop(0)  # each table is dropped once its coverage is computed
            with progress.step(f"computing the coverage for {path}"):
                batch = coverage_of(part, values, sizes, source, genome)
            del part
            if scale is not None:
                batch = batch * scale
            with progress.step(f"writing {path}"):
                if output_format(path) == "bigwig":
                    write_bigwig(batch, temporary, sizes)
                else:
                    write_bedgraph(batch, temporary, compress=path.lower().endswith(".gz"))
            del batch


def coverage_of(table, values, sizes, source, genome):
    """The coverage of `table`'s intervals, chromosome by chromosome, in one engine call
    (chromosomes in parallel), after checking that no interval ends past its chromosome."""
    chrom = table.column("chrom").combine_chunks()  # dictionary-encoded by known_chromosomes
    if table.num_rows:
        last = pa.TableGroupBy(table.select(["chrom", "end"]), "chrom").aggregate([("end", "max")])
        ends = dict(zip(last.column("chrom").to_pylist(), last.column("end_max").to_pylist()))
        for name in sorted(ends, key=str.encode):
            if ends[name] > sizes[name]:
                raise ValueError(
                    f"{source}: an interval on {name} ends at {ends[name]}, past its length {sizes[name]} in {genome}"
                )
    weights = table.column(values) if values else None
    # Plain text keys group faster than dictionary ones, by more than decoding costs.
    names = chrom.cast(chrom.type.value_type)
    return coverage_by_key({"chrom": names}, table.column("start"), table.column("end"), weights)


def is_bigwig(source):
    return source.head.startswith(MAGIC)


def read_track(source, sizes, progress, regions=None):
    """A bigWig (its header gives the lengths) or bedGraph (padded to `sizes`) track."""
    if is_bigwig(source):
        with progress.step(f"reading {source}"), source.local_path() as path:
            return read_bigwig(path, regions)
    with progress.step(f"reading {source}"):
        return read_bedgraph(source, lengths=sizes)


def track_lengths(batch):
    """{chromosome: length} of a batch keyed by chromosome."""
    table = pa.table(batch.lengths())
    return dict(zip(table.column(0).to_pylist(), table.column("length").to_pylist()))


def check_same_lengths(sources):
    """Refuses [(source, {chromosome: length})] where two sources give one chromosome
    different lengths: positions past its end in one would count in the other."""
    seen = {}
    for source, lengths in sources:
        for name, length in lengths.items():
            first, known = seen.setdefault(name, (source, length))
            if known != length:
                raise ValueError(
                    f"{name} is {known:,} long in {first} but {length:,} in {source}: are they of one assembly?"
                )


def check_bedgraph_sizes(source, sizes):
    if sizes is None and not is_bigwig(source):
        raise ValueError(f"{source} is a bedGraph file: give the chromosome sizes with -g")


def run_compare(args, progress):
    output_format(args.output)
    genome = opened(args.genome) if args.genome else None
    sizes = None if genome is None else sizes_of(genome)
    sources = opened(args.a), opened(args.b)
    for source in sources:
        check_bedgraph_sizes(source, sizes)
    a, b = (read_track(source, sizes, progress) for source in sources)
    check_same_lengths(
        [(sources[0], track_lengths(a)), (sources[1], track_lengths(b))]
        + ([(genome, sizes)] if sizes is not None else [])
    )
    p = args.pseudocount
    with progress.step("combining"):
        if args.op == "log2ratio":
            result = ((a + p) / (b + p)).map(pc.log2, backend="pyarrow")
        elif args.op == "ratio":
            result = (a + p) / (b + p)
        elif args.op == "subtract":
            result = a - b
        elif args.op == "add":
            result = a + b
        else:
            result = (a + b) / 2
    write_outputs([(result, args.output)], progress)  # the result spans both inputs


def statistics(text):
    names = [name.strip() for name in text.split(",") if name.strip()]
    unknown = [name for name in names if name not in STATISTICS]
    if unknown or not names:
        raise argparse.ArgumentTypeError(f"choose from {','.join(STATISTICS)}, got {text!r}")
    return names


def finite_number(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"expected a finite number, got {text!r}")
    return value


def run_stats(args, progress):
    genome = opened(args.genome) if args.genome else None
    sizes = None if genome is None else sizes_of(genome)
    track_source, regions_source = opened(args.track), opened(args.regions)
    with progress.step(f"reading {regions_source}"):
        regions = read_bed(regions_source)
    if args.zoom:
        if not is_bigwig(track_source):
            raise ValueError(f"{track_source}: --zoom reads the zoom levels of a bigWig file, and this is none")
        with progress.step("statistics"), track_source.local_path() as path:
            found = zoom_stats(path, regions, args.agg)
        table = regions
        for name in args.agg:
            table = table.append_column(name, found.column(name).combine_chunks())
        write_table(args, table)
        return
    check_bedgraph_sizes(track_source, sizes)
    # A bigWig is read only where the regions are; an empty region still needs its chromosome.
    wanted = regions.select(["chrom", "start"]).append_column(
        "end", pc.max_element_wise(regions.column("end"), pc.add(regions.column("start"), 1))
    )
    track = read_track(track_source, sizes, progress, regions=wanted if is_bigwig(track_source) else None)
    lengths = track_lengths(track)
    origin = track_source if is_bigwig(track_source) else genome
    if sizes is not None:
        check_same_lengths([(track_source, lengths), (genome, sizes)])
    known = pc.is_in(regions.column("chrom").combine_chunks(), value_set=pa.array(list(lengths), pa.string()))
    inside = regions
    if not pc.all(known).as_py():
        missing = regions.filter(pc.invert(known)).column("chrom").unique().to_pylist()
        if not args.unknown_as_nan:
            raise ValueError(
                f"{regions_source}: regions on {', '.join(missing)}, which {origin} does not list "
                f"(--unknown-as-nan gives them NaN)"
            )
        inside = regions.filter(known)
    # As the coverage command refuses intervals past a chromosome's end, so does this one.
    reach = inside.group_by("chrom").aggregate([("end", "max")])
    for name, end in zip(reach.column("chrom").to_pylist(), reach.column("end_max").to_pylist()):
        if end > lengths[name]:
            raise ValueError(
                f"{regions_source}: a region on {name} ends at {end}, past its length {lengths[name]} in {origin}"
            )
    track = track * 1.0  # Float64 sums, whatever the file held
    with progress.step("statistics"):
        columns = {
            name: track.slice_agg(
                inside.column("chrom"), inside.column("start"), inside.column("end"), agg=name, ddof=0
            )
            for name in args.agg
        }
    table = regions
    for name, column in columns.items():
        column = pa.array(column)
        if len(inside) < len(regions):
            column = pc.replace_with_mask(pa.array(np.full(len(regions), np.nan)), known, column.cast(pa.float64()))
        table = table.append_column(name, column)
    write_table(args, table)


def write_table(args, table):
    """The statistics as TSV, into -o or onto standard output."""
    options = csv.WriteOptions(include_header=True, delimiter="\t", quoting_style="none", quoting_header="none")
    if args.output:
        with replacing(args.output) as temporary:
            csv.write_csv(table, temporary, options)
    else:
        sink = pa.PythonFile(sys.stdout.buffer, mode="w")
        csv.write_csv(table, sink, options)
        sys.stdout.buffer.flush()


def build_parser():
    parser = argparse.ArgumentParser(
        prog="velkar",
        description="Coverage tracks of genomic intervals: BED to bigWig or bedGraph, track "
        "arithmetic and region statistics.",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="examples:\n"
        + "\n".join(
            line
            for text in (COVERAGE_EXAMPLE, COMPARE_EXAMPLE, STATS_EXAMPLE, MATRIX_EXAMPLE, SUMMARY_EXAMPLE)
            for line in text.splitlines()[1:]
        ),
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    def command(name, help_text, example):
        sub = commands.add_parser(
            name,
            help=help_text,
            description=help_text,
            epilog=example,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        sub.add_argument("-q", "--quiet", action="store_true", help="show no progress bars")
        return sub

    coverage = command("coverage", "Coverage of the intervals of a BED file, as bigWig or bedGraph.", COVERAGE_EXAMPLE)
    coverage.add_argument("input", metavar="IN.bed", help="BED file, plain or gzip; - reads standard input")
    coverage.add_argument(
        "-g",
        "--genome",
        metavar="CHROM_SIZES",
        help="chromosome sizes (UCSC chrom.sizes or bedtools genome file); needed for BED input, "
        "optional for alignments, whose header has them",
    )
    coverage.add_argument(
        "--skip-unknown",
        action="store_true",
        help="leave out intervals on chromosomes CHROM_SIZES does not list (chrM, unplaced "
        "contigs), counting them per chromosome on standard error; without it they are an error",
    )
    coverage.add_argument(
        "-o",
        "--output",
        required=True,
        metavar="OUT",
        help="output track: .bw/.bigwig, or .bedgraph/.bg (.gz to compress)",
    )
    coverage.add_argument(
        "--strand",
        choices=("both", "+", "-", "split"),
        default="both",
        help="intervals of both strands (default), of one, or one output per strand (OUT.plus.bw and OUT.minus.bw)",
    )
    coverage.add_argument(
        "--values",
        metavar="COLUMN",
        help="add up this column (a name such as score, or a 1-based number) instead of counting, "
        "in 64 bits as numpy does",
    )
    coverage.add_argument(
        "--span",
        action="store_true",
        help="count each BED12 interval over its whole span; by default a BED12 file (12 columns "
        "or more) is counted over its blocks, columns 10-12 (exons, the aligned pieces of spliced "
        "reads), as bedtools genomecov -split does",
    )
    scaling = coverage.add_mutually_exclusive_group()
    scaling.add_argument("--scale", type=finite_number, metavar="FACTOR", help="multiply the coverage by FACTOR")
    scaling.add_argument(
        "--normalize",
        choices=("cpm",),
        help="cpm: multiply by 1e6 / the number of intervals counted (both strands with split)",
    )
    add_alignment_options(coverage)
    coverage.set_defaults(run=run_coverage, inputs=("input", "genome"))

    compare = command("compare", "Combine two tracks (bigWig or bedGraph) position by position.", COMPARE_EXAMPLE)
    compare.add_argument("a", metavar="A", help="first track; - reads standard input")
    compare.add_argument("b", metavar="B", help="second track")
    compare.add_argument("-o", "--output", required=True, metavar="OUT", help="output track (.bw or .bedgraph)")
    compare.add_argument(
        "--op",
        choices=OPERATIONS,
        default="log2ratio",
        help="log2((A+P)/(B+P)) (default), (A+P)/(B+P), A-B, A+B or (A+B)/2",
    )
    compare.add_argument(
        "--pseudocount",
        type=finite_number,
        default=PSEUDOCOUNT,
        metavar="P",
        help=f"added to both tracks by log2ratio and ratio only (default {PSEUDOCOUNT:g}, "
        "as bigwigCompare), so positions without signal give 0 instead of a division by zero",
    )
    compare.add_argument(
        "-g",
        "--genome",
        metavar="CHROM_SIZES",
        help="chromosome sizes, needed for bedGraph inputs (bigWig headers hold them); "
        "every input must agree with them on each chromosome's length",
    )
    compare.set_defaults(run=run_compare, inputs=("a", "b", "genome"))

    stats = command("stats", "Statistics of a track over the regions of a BED file, one row per region.", STATS_EXAMPLE)
    stats.add_argument("track", metavar="TRACK", help="bigWig or bedGraph track; - reads standard input")
    stats.add_argument("regions", metavar="REGIONS.bed", help="BED file of regions")
    stats.add_argument(
        "-g",
        "--genome",
        metavar="CHROM_SIZES",
        help="chromosome sizes, needed for a bedGraph track (a bigWig header holds them)",
    )
    stats.add_argument(
        "--unknown-as-nan",
        action="store_true",
        help="give regions on chromosomes the track does not list NaN statistics; without it "
        "they are an error. A region past its chromosome's end is always an error",
    )
    stats.add_argument(
        "--agg",
        type=statistics,
        default=["mean"],
        metavar="LIST",
        help="comma-separated statistics among mean,max,min,sum,std (also count, var); default "
        "mean. Positions without a record count as 0; std and var are those of the positions "
        "(ddof 0)",
    )
    stats.add_argument(
        "--zoom",
        action="store_true",
        help="read a bigWig track's zoom levels, as genome browsers do: fast and approximate (each "
        "region from the coarsest level whose bins span at most half of it; exact for regions too "
        "narrow for any level)",
    )
    stats.add_argument("-o", "--output", metavar="OUT.tsv", help="write the table here instead of standard output")
    stats.set_defaults(run=run_stats, inputs=("track", "regions", "genome"))
    add_matrix_commands(command)
    return parser


ALIGNMENTS_EXAMPLE = """examples with alignments (BAM, CRAM or SAM; the sizes come from the header):
  velkar coverage reads.bam -o reads.bw
  velkar coverage reads.cram --reference hg38.fa -o reads.bw --normalize cpm --bin-size 50
  velkar coverage atac.bam -o atac.bw --fragments --shift 4,-5 --blacklist blacklist.bed"""


def add_alignment_options(coverage):
    """The coverage command's options for BAM, CRAM and SAM input, each with the deepTools
    bamCoverage or mosdepth option it matches."""
    coverage.epilog = f"{coverage.epilog}\n\n{ALIGNMENTS_EXAMPLE}"
    coverage.description = (
        "Coverage of the intervals of a BED file, or of the alignments of a BAM, CRAM or SAM file "
        "(told by its first bytes), as bigWig or bedGraph."
    )
    for action in coverage._actions:
        if action.dest == "input":
            action.metavar, action.help = "IN", "BED file (plain or gzip), or BAM, CRAM or SAM; - reads standard input"
        elif action.dest == "normalize":
            action.choices = NORMALIZATIONS
            action.help = (
                "cpm: times 1e6 / the intervals or alignments counted (both strands with split); for "
                "alignments also rpkm, bpm and rpgc (with --effective-genome-size), as bamCoverage "
                "--normalizeUsing defines them"
            )
        elif action.dest == "span":
            action.help += "; for alignments, the whole span of each alignment, CIGAR D and N included"
        elif action.dest == "strand":
            action.help += "; pairs go by the strand of their first mate"
    group = coverage.add_argument_group(
        "alignments (BAM, CRAM, SAM)", "in brackets: the deepTools bamCoverage / mosdepth option each one matches"
    )
    group.add_argument("--reference", metavar="FASTA", help="reference of a CRAM file; not needed for coverage")
    group.add_argument(
        "--region",
        action="append",
        metavar="REGION",
        help="read only chr:start-end (1-based, as samtools; chr alone for a whole chromosome) through the "
        "index; repeat for more [--region]",
    )
    group.add_argument(
        "--min-mapq", type=int, default=0, metavar="Q", help="least mapping quality [--minMappingQuality / -Q]"
    )
    group.add_argument(
        "--include-flags", type=int, default=0, metavar="FLAGS", help="SAM flags required [--samFlagInclude / -i]"
    )
    group.add_argument(
        "--exclude-flags",
        type=int,
        default=DEFAULT_EXCLUDE_FLAGS,
        metavar="FLAGS",
        help=f"SAM flags refused (default {DEFAULT_EXCLUDE_FLAGS}: unmapped, secondary, QC-fail, duplicate) "
        "[--samFlagExclude / -F]",
    )
    group.add_argument(
        "--keep-duplicates",
        action="store_true",
        help="count duplicates (the default leaves them out, as mosdepth; bamCoverage without --ignoreDuplicates)",
    )
    group.add_argument(
        "--min-fragment-length", type=int, metavar="N", help="pairs with |TLEN| below N left out [--minFragmentLength]"
    )
    group.add_argument(
        "--max-fragment-length", type=int, metavar="N", help="pairs with |TLEN| above N left out [--maxFragmentLength]"
    )
    group.add_argument(
        "--extend",
        nargs="?",
        const=True,
        type=int,
        metavar="LENGTH",
        help="extend proper pairs to their mates, and with LENGTH other reads to LENGTH [--extendReads]",
    )
    group.add_argument(
        "--fragments",
        action="store_true",
        help="count each proper pair once over its whole fragment, nothing else [mosdepth --fragment-mode]",
    )
    group.add_argument(
        "--center", action="store_true", help="with --extend or --fragments, a read length at the fragment's centre "
        "[--centerReads]"
    )  # fmt: skip
    group.add_argument(
        "--shift",
        metavar="PLUS[,MINUS]",
        help="move the 5' ends of forward reads by PLUS and of reverse reads by MINUS (default -PLUS); 4,-5 "
        "for ATAC-seq [alignmentSieve --ATACshift]",
    )
    group.add_argument(
        "--effective-genome-size", type=int, metavar="BASES", help="for --normalize rpgc [--effectiveGenomeSize]"
    )
    group.add_argument("--bin-size", type=int, metavar="BASES", help="mean coverage per bin [--binSize]")
    group.add_argument(
        "--smooth",
        type=int,
        metavar="BASES",
        help="with --bin-size, the mean of the bins within BASES [--smoothLength]",
    )
    group.add_argument(
        "--blacklist",
        metavar="BED",
        help="alignments covering these regions count nowhere, normalisation included [--blackListFileName]",
    )
    group.add_argument(
        "--threads",
        type=int,
        metavar="N",
        help="threads, decompression included (default: all processors) [--numberOfProcessors / -t]",
    )


def alignments_input(args):
    """Whether the coverage command's input is alignments, by its first bytes (inflated for
    gzip); BED-only and alignment-only options are refused for the other kind."""
    source = args.input = opened(args.input)
    head = source.head
    if source.compressed:
        with contextlib.suppress(OSError, EOFError), source.binary() as handle:
            head = handle.read(4)
    elif source.data is None and len(head) < 4:
        head = b""
    if alignment_format(head) is not None:
        if args.values or args.skip_unknown:
            raise ValueError(f"{source}: --values and --skip-unknown are for BED input, and this holds alignments")
        return True
    given = [
        flag
        for flag, value, default in (
            ("--reference", args.reference, None),
            ("--region", args.region, None),
            ("--min-mapq", args.min_mapq, 0),
            ("--include-flags", args.include_flags, 0),
            ("--exclude-flags", args.exclude_flags, DEFAULT_EXCLUDE_FLAGS),
            ("--keep-duplicates", args.keep_duplicates, False),
            ("--min-fragment-length", args.min_fragment_length, None),
            ("--max-fragment-length", args.max_fragment_length, None),
            ("--extend", args.extend, None),
            ("--fragments", args.fragments, False),
            ("--center", args.center, False),
            ("--shift", args.shift, None),
            ("--effective-genome-size", args.effective_genome_size, None),
            ("--bin-size", args.bin_size, None),
            ("--smooth", args.smooth, None),
            ("--blacklist", args.blacklist, None),
            ("--threads", args.threads, None),
        )
        if value != default
    ]
    if args.normalize not in (None, "cpm"):
        given.append(f"--normalize {args.normalize}")
    if given:
        raise ValueError(f"{source}: {', '.join(given)} take alignments (BAM, CRAM or SAM), and this is not one")
    if args.genome is None:
        raise ValueError(f"{source}: BED input needs the chromosome sizes (-g)")
    return False


def shift_option(text):
    """--shift PLUS[,MINUS] as read_alignments takes it."""
    try:
        parts = [int(part) for part in text.split(",")]
    except ValueError:
        parts = []
    if len(parts) not in (1, 2):
        raise ValueError(f"--shift takes PLUS or PLUS,MINUS (whole numbers), got {text!r}")
    return parts[0] if len(parts) == 1 else tuple(parts)


def run_alignment_coverage(args, progress):
    """The coverage of a BAM, CRAM or SAM file into one output, or one per strand."""
    from .alignments import read_alignments, strand_tracks

    output_format(args.output)
    if args.normalize == "rpgc" and args.effective_genome_size is None:
        raise ValueError("--normalize rpgc needs --effective-genome-size")
    if args.smooth is not None and args.bin_size is None:
        raise ValueError("--smooth averages bins: give --bin-size too")
    source = args.input
    exclude = args.exclude_flags & ~DUPLICATE_FLAG if args.keep_duplicates else args.exclude_flags
    split = args.strand == "split"
    with progress.step(f"reading {source}"), source.local_path() as path:
        batch = read_alignments(
            path,
            reference=args.reference,
            regions=args.region,
            min_mapq=args.min_mapq,
            include_flags=args.include_flags,
            exclude_flags=exclude,
            span=args.span,
            extend=args.extend,
            fragments=args.fragments,
            center=args.center,
            shift=None if args.shift is None else shift_option(args.shift),
            by=("chrom", "strand") if split else ("chrom",),
            strand=args.strand if args.strand in ("+", "-") else None,
            normalize=args.normalize,
            effective_genome_size=args.effective_genome_size,
            scale=args.scale,
            bin_size=args.bin_size,
            smooth=args.smooth,
            blacklist=args.blacklist,
            threads=args.threads,
            min_fragment_length=args.min_fragment_length,
            max_fragment_length=args.max_fragment_length,
        )
    if args.genome is not None:
        genome = opened(args.genome)
        check_same_lengths(
            [(source, track_lengths(batch if not split else strand_tracks(batch, "+"))), (genome, sizes_of(genome))]
        )
    if split:
        outputs = [
            (strand_tracks(batch, sign), strand_path(args.output, name))
            for sign, name in (("+", "plus"), ("-", "minus"))
        ]
    else:
        outputs = [(batch, args.output)]
    write_outputs(outputs, progress)


def add_matrix_commands(command):
    """The commands of matrices and pictures: matrix, plot-profile, plot-heatmap, summary."""
    from .matrices import AGGREGATIONS, SORTS

    matrix = command("matrix", "Signal of tracks around regions, as deepTools' computeMatrix.", MATRIX_EXAMPLE)
    matrix.add_argument("tracks", nargs="+", metavar="TRACK.bw", help="bigWig tracks, one block of columns each")
    matrix.add_argument(
        "-R", "--regions", nargs="+", required=True, metavar="REGIONS.bed", help="BED files, one group of rows each"
    )
    matrix.add_argument(
        "-o", "--output", required=True, metavar="OUT", help="computeMatrix's gzipped format, or .parquet"
    )
    matrix.add_argument("--mode", choices=("scale-regions", "reference-point"), default="scale-regions")
    matrix.add_argument(
        "--reference-point", choices=("TSS", "TES", "center"), default="TSS", help="for reference-point (default TSS)"
    )
    matrix.add_argument("-b", "--upstream", type=int, default=0, metavar="BP", help="flank before the region (5')")
    matrix.add_argument("-a", "--downstream", type=int, default=0, metavar="BP", help="flank after the region (3')")
    matrix.add_argument(
        "-m", "--body-length", type=int, default=1000, metavar="BP", help="scaled body length (default 1000)"
    )
    matrix.add_argument("--unscaled-5prime", type=int, default=0, metavar="BP", help="unscaled start of the body")
    matrix.add_argument("--unscaled-3prime", type=int, default=0, metavar="BP", help="unscaled end of the body")
    matrix.add_argument("--bin-size", type=int, default=10, metavar="BP", help="bin width (default 10)")
    matrix.add_argument("--agg", choices=AGGREGATIONS, default="mean", help="per bin (default mean)")
    matrix.add_argument(
        "--missing-as-zero", action="store_true", help="count positions without a value as 0 instead of NaN"
    )
    matrix.add_argument("--sort", choices=SORTS, help="sort each group by this statistic of its rows, largest first")
    matrix.add_argument("--skip-zeros", action="store_true", help="leave out rows of only zeros and NaN")
    matrix.add_argument("--labels", nargs="+", metavar="NAME", help="track names (default: the files' stems)")
    matrix.set_defaults(run=run_matrix, inputs=())

    profile = command("plot-profile", "Mean signal per bin of a matrix file, as a picture.", PLOT_PROFILE_EXAMPLE)
    profile.add_argument("matrix", metavar="MATRIX", help="computeMatrix format (velkar's or deepTools') or .parquet")
    profile.add_argument("-o", "--output", required=True, metavar="OUT", help="picture: .png, .svg or .pdf")
    profile.add_argument("--spread", choices=("std", "sem"), help="shade one standard deviation or standard error")
    profile.add_argument("--per-group", action="store_true", help="one panel per group, one line per track")
    profile.add_argument("--title", help="a title above the panels")
    profile.set_defaults(run=run_plot_profile, inputs=())

    heatmap = command("plot-heatmap", "A heatmap of a matrix file, as a picture.", PLOT_HEATMAP_EXAMPLE)
    heatmap.add_argument("matrix", metavar="MATRIX", help="computeMatrix format (velkar's or deepTools') or .parquet")
    heatmap.add_argument("-o", "--output", required=True, metavar="OUT", help="picture: .png, .svg or .pdf")
    heatmap.add_argument("--sort", choices=SORTS, help="sort each group by this statistic of its rows first")
    heatmap.add_argument("--cmap", default="RdYlBu_r", help="matplotlib colour map (default RdYlBu_r)")
    heatmap.add_argument("--vmin", type=finite_number, help="the colour scale's low end")
    heatmap.add_argument("--vmax", type=finite_number, help="the colour scale's high end")
    heatmap.add_argument(
        "--percentile",
        type=finite_number,
        default=99.0,
        help="without --vmax, the colours end at this percentile of the values (default 99)",
    )
    heatmap.add_argument("--no-profile", action="store_true", help="leave out the profile above each panel")
    heatmap.set_defaults(run=run_plot_heatmap, inputs=())

    summary = command("summary", "Mean of several tracks per bin or region, and their correlation.", SUMMARY_EXAMPLE)
    summary.add_argument("tracks", nargs="+", metavar="TRACK.bw", help="bigWig tracks, one column each")
    rows = summary.add_mutually_exclusive_group()
    rows.add_argument("--bin-size", type=int, default=10_000, metavar="BP", help="bins of the genome (default 10000)")
    rows.add_argument("-R", "--regions", metavar="REGIONS.bed", help="one row per region instead of bins")
    summary.add_argument("-o", "--output", metavar="OUT.tsv", help="the table (.tsv, or .parquet); default none")
    summary.add_argument("--plot", metavar="OUT.png", help="the clustered correlation heatmap (.png, .svg, .pdf)")
    summary.add_argument("--method", choices=("pearson", "spearman"), default="pearson")
    summary.add_argument("--skip-zeros", action="store_true", help="correlate only rows where a track is non-zero")
    summary.add_argument("--labels", nargs="+", metavar="NAME", help="track names (default: the files' stems)")
    summary.set_defaults(run=run_summary, inputs=())


def _named_tracks(paths, labels):
    if labels is None:
        return list(paths)
    if len(labels) != len(paths):
        raise ValueError(f"--labels names {len(labels)} tracks, but {len(paths)} are given")
    return dict(zip(labels, paths))


def run_matrix(args, progress):
    from .matrices import matrix

    with progress.step("matrix"):
        result = matrix(
            _named_tracks(args.tracks, args.labels),
            list(args.regions),
            mode=args.mode,
            reference_point=args.reference_point,
            upstream=args.upstream,
            downstream=args.downstream,
            body_length=args.body_length,
            unscaled_5prime=args.unscaled_5prime,
            unscaled_3prime=args.unscaled_3prime,
            bin_size=args.bin_size,
            agg=args.agg,
            missing="zero" if args.missing_as_zero else "nan",
            sort=args.sort,
            skip_zeros=args.skip_zeros,
        )
    with progress.step("writing"):
        if str(args.output).endswith(".parquet"):
            with replacing(args.output) as temporary:
                result.to_parquet(temporary)
        else:
            result.save(args.output)


def run_plot_profile(args, progress):
    from .matrices import read_matrix

    with progress.step("plotting"):
        read_matrix(args.matrix).plot_profile(
            args.output, spread=args.spread, per_group=args.per_group, title=args.title
        )


def run_plot_heatmap(args, progress):
    from .matrices import _sorted, read_matrix

    with progress.step("plotting"):
        result = read_matrix(args.matrix)
        if args.sort:
            result = _sorted(result, args.sort)
        result.plot_heatmap(
            args.output, cmap=args.cmap, vmin=args.vmin, vmax=args.vmax, percentile=args.percentile,
            profile=not args.no_profile,
        )  # fmt: skip


def run_summary(args, progress):
    from .correlation import summary

    with progress.step("summary"):
        result = summary(_named_tracks(args.tracks, args.labels), bins=args.bin_size, regions=args.regions)
    if args.output:
        table = result.to_arrow()
        if str(args.output).endswith(".parquet"):
            import pyarrow.parquet as pq

            with replacing(args.output) as temporary:
                pq.write_table(table, temporary)
        else:
            write_table(args, table)
    if args.plot:
        result.plot_correlation(args.plot, method=args.method, skip_zeros=args.skip_zeros)
    r = result.correlation(method=args.method, skip_zeros=args.skip_zeros)
    print("\t".join([args.method, *result.track_names]))
    for name, row in zip(result.track_names, r):
        print("\t".join([name, *(f"{value:.4f}" for value in row)]))


class Terminated(BaseException):
    """SIGTERM arrived. It unwinds as KeyboardInterrupt does, so temporary files go."""


def _terminate(signum, frame):
    raise Terminated


def main(argv=None):
    """Runs the command line; returns the exit status."""
    args = build_parser().parse_args(argv)
    progress = Progress(args.quiet)
    # Only the main thread can set a handler; called from another, SIGTERM keeps its own.
    on_main_thread = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGTERM, _terminate) if on_main_thread else None
    try:
        if sum(getattr(args, name) == "-" for name in args.inputs) > 1:
            raise ValueError("standard input (-) can be read only once")
        args.run(args, progress)
    except KeyboardInterrupt:
        return 130
    except Terminated:
        return 128 + signal.SIGTERM
    except BrokenPipeError:
        # The reader of standard output left (as `head` does): end quietly, with the status of
        # a Unix tool that SIGPIPE ended. What standard output still buffers goes nowhere, so
        # the flush at exit raises no second error.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + signal.SIGPIPE
    except Exception as error:  # noqa: BLE001 - every failure is one line, not a traceback
        print(f"velkar: error: {' '.join(str(error).split())}", file=sys.stderr)
        return 1
    finally:
        if on_main_thread:
            signal.signal(signal.SIGTERM, signal.SIG_DFL if previous is None else previous)
    return 0
