"""The velkar command line, run as a subprocess on small files."""

import os
import pathlib
import signal
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pyarrow.csv as csv
import pytest

import velkar
from velkar import read_bed, read_bedgraph, read_bigwig, read_chrom_sizes, tracks

# The subprocess imports the same velkar package as the tests.
ENV = dict(os.environ, PYTHONPATH=str(pathlib.Path(velkar.__file__).resolve().parent.parent))

SIZES = "chr1\t60\nchr2\t30\nchrM\t10\n"
BED = "track name=reads\nchr1\t0\t20\tr1\t3\t+\nchr1\t10\t25\tr2\t1\t-\nchr2\t5\t30\tr3\t2\t+\nchr1\t40\t60\tr4\t5\t.\n"


def velkar_command(*args, cwd):
    return subprocess.run(
        [sys.executable, "-m", "velkar", *map(str, args)], cwd=cwd, env=ENV, capture_output=True, text=True, timeout=120
    )


@pytest.fixture
def files(tmp_path):
    (tmp_path / "g.sizes").write_text(SIZES)
    (tmp_path / "reads.bed").write_text(BED)
    return tmp_path


def assert_same_tracks(actual, expected):
    assert actual.keys.to_pylist() == expected.keys.to_pylist()
    for (key, rle), (_, want) in zip(actual.items(), expected.items()):
        assert rle.equals(want), (key, rle, want)


def library_tracks(files, strand=None, values=None):
    bed = read_bed(files / "reads.bed")
    if strand:
        bed = bed.filter(pa.compute.equal(bed.column("strand"), strand))
    return tracks(bed, values=values, lengths=read_chrom_sizes(files / "g.sizes"))


@pytest.mark.parametrize("suffix", ["bedgraph", "bg.gz", "bw"])
def test_coverage_writes_what_the_library_writes(files, suffix):
    result = velkar_command("coverage", "reads.bed", "-g", "g.sizes", "-o", f"out.{suffix}", cwd=files)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    expected = library_tracks(files)
    if suffix == "bw":
        assert_same_tracks(read_bigwig(files / "out.bw"), read_bigwig_of(expected, files))
    else:
        expected.to_bedgraph(files / f"expected.{suffix}")
        assert_same_tracks(read_bedgraph(files / f"out.{suffix}"), read_bedgraph(files / f"expected.{suffix}"))


def read_bigwig_of(batch, folder):
    batch.to_bigwig(folder / "expected.bw", read_chrom_sizes(folder / "g.sizes"))
    return read_bigwig(folder / "expected.bw")


def test_coverage_per_strand_with_values_and_scaling(files):
    result = velkar_command(
        "coverage",
        "reads.bed",
        "-g",
        "g.sizes",
        "-o",
        "out.bedgraph",
        "--strand",
        "split",
        "--values",
        "5",
        "--normalize",
        "cpm",
        cwd=files,
    )
    assert result.returncode == 0, result.stderr
    counted = 3  # the "." strand interval is in neither output
    for strand, name in (("+", "plus"), ("-", "minus")):
        expected = library_tracks(files, strand, values="score") * (1e6 / counted)
        lengths = read_chrom_sizes(files / "g.sizes")
        assert_same_tracks(read_bedgraph(files / f"out.{name}.bedgraph", lengths=lengths), expected)
    assert not (files / "out.bedgraph").exists()
    velkar_command(
        "coverage", "reads.bed", "-g", "g.sizes", "-o", "plus.bedgraph", "--strand", "+", "--scale", "2", cwd=files
    )
    assert_same_tracks(
        read_bedgraph(files / "plus.bedgraph", lengths=read_chrom_sizes(files / "g.sizes")),
        library_tracks(files, "+") * 2.0,
    )


A_RECORDS = {"chr1": [(0, 10, 3)], "chr2": [(0, 5, 1)]}
B_RECORDS = {"chr1": [(5, 20, 1)], "chrM": [(0, 10, 4)]}


def bedgraph_text(records):
    return "".join(f"{chrom}\t{s}\t{e}\t{v}\n" for chrom, rows in records.items() for s, e, v in rows)


def dense(records, chrom, length):
    out = np.zeros(length)
    for start, end, value in records.get(chrom, []):
        out[start:end] = value
    return out


@pytest.mark.parametrize(
    "op, combine",
    [
        ("log2ratio", lambda a, b: np.log2((a + 1) / (b + 1))),
        ("ratio", lambda a, b: (a + 0.5) / (b + 0.5)),
        ("subtract", lambda a, b: a - b),
        ("add", lambda a, b: a + b),
        ("mean", lambda a, b: (a + b) / 2),
    ],
)
def test_compare(files, op, combine):
    # A is a bigWig, B a bedGraph padded to the sizes; both lack a chromosome the other has.
    (files / "a.bedgraph").write_text(bedgraph_text(A_RECORDS))
    read_bedgraph(files / "a.bedgraph").to_bigwig(files / "a.bw", read_chrom_sizes(files / "g.sizes"))
    (files / "b.bedgraph").write_text(bedgraph_text(B_RECORDS))
    extra = ["--pseudocount", "0.5"] if op == "ratio" else []
    result = velkar_command(
        "compare", "a.bw", "b.bedgraph", "-g", "g.sizes", "-o", "out.bedgraph", "--op", op, *extra, cwd=files
    )
    assert result.returncode == 0, result.stderr
    out = read_bedgraph(files / "out.bedgraph", lengths=read_chrom_sizes(files / "g.sizes"))
    for chrom, length in (("chr1", 60), ("chr2", 30), ("chrM", 10)):
        expected = combine(dense(A_RECORDS, chrom, length), dense(B_RECORDS, chrom, length))
        np.testing.assert_allclose(np.asarray(out.get(chrom).to_dense()), expected, rtol=1e-6)


def test_stats(files):
    (files / "signal.bedgraph").write_text("chr1\t0\t10\t2\nchr1\t10\t20\t4\n")
    (files / "regions.bed").write_text("chr1\t5\t15\tpeak1\nchr1\t18\t28\tpeak2\nchr2\t0\t4\tpeak3\n")
    velkar.read_bedgraph(files / "signal.bedgraph").to_bigwig(files / "signal.bw", read_chrom_sizes(files / "g.sizes"))
    for track in ("signal.bedgraph", "signal.bw"):
        result = velkar_command(
            "stats", track, "regions.bed", "-g", "g.sizes", "--agg", "mean,max,min,sum,std", cwd=files
        )
        assert result.returncode == 0, result.stderr
        table = csv.read_csv(pa.BufferReader(result.stdout.encode()), parse_options=csv.ParseOptions(delimiter="\t"))
        assert table.column_names == ["chrom", "start", "end", "name", "mean", "max", "min", "sum", "std"]
        dense = [np.array([2] * 5 + [4] * 5), np.array([4, 4] + [0] * 8), np.zeros(4)]
        assert table.column("mean").to_pylist() == pytest.approx([d.mean() for d in dense])
        assert table.column("max").to_pylist() == pytest.approx([d.max() for d in dense])
        assert table.column("min").to_pylist() == pytest.approx([d.min() for d in dense])
        assert table.column("sum").to_pylist() == pytest.approx([d.sum() for d in dense])
        assert table.column("std").to_pylist() == pytest.approx([d.std() for d in dense])
    result = velkar_command("stats", "signal.bw", "regions.bed", "-o", "stats.tsv", cwd=files)
    assert result.returncode == 0 and result.stdout == ""
    assert (files / "stats.tsv").read_text().splitlines()[0] == "chrom\tstart\tend\tname\tmean"


def test_stats_from_zoom_levels(files):
    values = np.tile([2.0, 4.0, 0.0, 1.0], 100)  # 400 records of 200 bases, one of four zero
    (files / "signal.bedgraph").write_text(
        "".join(f"chr1\t{200 * i}\t{200 * i + 200}\t{v}\n" for i, v in enumerate(values))
    )
    velkar.read_bedgraph(files / "signal.bedgraph").to_bigwig(files / "signal.bw", {"chr1": 100_000, "chr2": 50})
    finest = velkar.bigwig_info(files / "signal.bw")["zoom_levels"][0]
    # Whole bins of the finest level (bins start at the first record, at 0), a region too
    # narrow for any level (read from the records), a chromosome the file lacks, and a
    # region past the records that ends inside a bin.
    regions = [(0, 2 * finest), (2 * finest, 6 * finest), (10, 20), (0, 90_001)]
    (files / "regions.bed").write_text("".join(f"chr1\t{s}\t{e}\n" for s, e in regions) + "chr2\t0\t10\n")
    tables = []
    for extra in ([], ["--zoom"]):
        result = velkar_command("stats", "signal.bw", "regions.bed", "--agg", "mean,max,min,sum,std", *extra, cwd=files)
        assert result.returncode == 0, result.stderr
        tables.append(
            csv.read_csv(pa.BufferReader(result.stdout.encode()), parse_options=csv.ParseOptions(delimiter="\t"))
        )
    exact, coarse = tables
    for name in ("mean", "max", "min", "sum", "std"):
        got, want = coarse.column(name).to_pylist(), exact.column(name).to_pylist()
        assert got[:3] + got[4:] == pytest.approx(want[:3] + want[4:]), name
    assert coarse.column("mean")[3].as_py() == pytest.approx(exact.column("mean")[3].as_py(), rel=0.05)
    result = velkar_command("stats", "signal.bedgraph", "regions.bed", "--zoom", cwd=files)
    assert result.returncode == 1
    assert "--zoom reads the zoom levels of a bigWig file, and this is none" in result.stderr


def test_malformed_bed_line_fails_cleanly(files):
    (files / "bad.bed").write_text("chr1\t0\t10\nchr1\t20\tten\n")
    (files / "out.bw").write_bytes(b"old")
    for output in ("out.bw", "new.bedgraph"):
        result = velkar_command("coverage", "bad.bed", "-g", "g.sizes", "-o", output, cwd=files)
        assert result.returncode == 1
        assert result.stderr == "velkar: error: bad.bed, line 2: end 'ten' is not an integer\n"
    assert (files / "out.bw").read_bytes() == b"old"
    assert sorted(os.listdir(files)) == ["bad.bed", "g.sizes", "out.bw", "reads.bed"]


@pytest.mark.parametrize(
    "args, message",
    [
        (["coverage", "reads.bed", "-g", "g.sizes", "-o", "out.txt"], "out.txt: cannot tell the output format"),
        (
            ["coverage", "reads.bed", "-g", "missing.sizes", "-o", "out.bw"],
            "No such file or directory: 'missing.sizes'",
        ),
        (
            ["coverage", "reads.bed", "-g", "unlisted.sizes", "-o", "out.bw"],
            "reads.bed: intervals on chr2, which unlisted.sizes does not list",
        ),
        (
            ["coverage", "reads.bed", "-g", "short.sizes", "-o", "out.bedgraph"],
            "reads.bed: an interval on chr1 ends at 60, past its length 50 in short.sizes",
        ),
        (
            ["coverage", "reads.bed", "-g", "g.sizes", "-o", "out.bw", "--strand", "split", "--values", "blocks"],
            "has no column 'blocks'",
        ),
        (
            ["compare", "reads.bed", "reads.bed", "-o", "out.bw"],
            "reads.bed is a bedGraph file: give the chromosome sizes",
        ),
        (["stats", "reads.bed", "reads.bed"], "reads.bed is a bedGraph file: give the chromosome sizes"),
        (["compare", "-", "-", "-o", "out.bw"], "standard input (-) can be read only once"),
        (
            ["coverage", "reads.bed", "-g", "g.sizes", "-o", "out.bw", "--values", "name"],
            "--values: column name holds string, not numbers",
        ),
    ],
)
def test_errors_are_one_line(files, args, message):
    (files / "unlisted.sizes").write_text("chr1\t60\n")
    (files / "short.sizes").write_text("chr1\t50\nchr2\t30\n")
    result = velkar_command(*args, cwd=files)
    assert result.returncode == 1
    assert result.stderr.startswith("velkar: error: ") and result.stderr.count("\n") == 1
    assert message in result.stderr
    assert sorted(os.listdir(files)) == ["g.sizes", "reads.bed", "short.sizes", "unlisted.sizes"]


@pytest.mark.parametrize("command", ["coverage", "compare", "stats"])
def test_help_shows_an_example(files, command):
    result = velkar_command(command, "--help", cwd=files)
    assert result.returncode == 0
    assert f"velkar {command} " in result.stdout.split("example")[1]


def test_coverage_names_every_unknown_chromosome_or_leaves_them_out(files):
    (files / "reads.bed").write_text(BED + "chrUn_1\t0\t5\tr5\t1\t+\nchrY\t0\t5\tr6\t1\t+\nchrUn_1\t2\t9\tr7\t1\t-\n")
    (files / "main.sizes").write_text("chr1\t60\nchr2\t30\n")
    refused = velkar_command("coverage", "reads.bed", "-g", "main.sizes", "-o", "out.bedgraph", cwd=files)
    assert refused.returncode == 1
    assert refused.stderr == (
        "velkar: error: reads.bed: intervals on chrUn_1, chrY, which main.sizes does not list "
        "(--skip-unknown leaves them out)\n"
    )
    skipped = velkar_command(
        "coverage",
        "reads.bed",
        "-g",
        "main.sizes",
        "-o",
        "out.bedgraph",
        "--skip-unknown",
        "--normalize",
        "cpm",
        cwd=files,
    )
    assert skipped.returncode == 0, skipped.stderr
    assert skipped.stderr == "velkar: left out 3 intervals on chromosomes main.sizes does not list: chrUn_1 2, chrY 1\n"
    sizes = read_chrom_sizes(files / "main.sizes")
    kept = read_bed(files / "reads.bed").slice(0, 4)
    assert_same_tracks(read_bedgraph(files / "out.bedgraph", lengths=sizes), tracks(kept, lengths=sizes) * (1e6 / 4))


SPLICED = "chr1\t0\t50\tr1\t0\t+\t0\t50\t0\t2\t10,5,\t0,45,\nchr1\t5\t25\tr2\t0\t-\t5\t25\t0\t1\t20,\t0,\n"


@pytest.mark.parametrize("span", [False, True])
def test_coverage_counts_bed12_blocks_unless_told_to_count_spans(files, span):
    (files / "spliced.bed").write_text(SPLICED)
    result = velkar_command(
        "coverage", "spliced.bed", "-g", "g.sizes", "-o", "out.bedgraph", *(["--span"] if span else []), cwd=files
    )
    assert result.returncode == 0, result.stderr
    dense = np.zeros(60, np.int64)
    for start, end in ([(0, 50)] if span else [(0, 10), (45, 50)]) + [(5, 25)]:
        dense[start:end] += 1
    out = read_bedgraph(files / "out.bedgraph", lengths=read_chrom_sizes(files / "g.sizes"))
    assert out.get("chr1").to_dense().to_pylist() == dense.tolist()


def test_coverage_help_says_how_bed12_is_counted(files):
    help_text = " ".join(velkar_command("coverage", "--help", cwd=files).stdout.split())
    assert "--span count each BED12 interval over its whole span; by default a BED12 file" in help_text


def test_values_add_up_as_numpy_adds_them(files):
    # True and false are the column's values; numpy counts booleans as 1 and 0.
    (files / "flags.bed").write_text(
        "chr1\t0\t10\tr1\t0\t+\ttrue\nchr1\t5\t20\tr2\t0\t+\ttrue\nchr1\t0\t30\tr3\t0\t+\tfalse\n"
    )
    result = velkar_command("coverage", "flags.bed", "-g", "g.sizes", "-o", "out.bedgraph", "--values", "7", cwd=files)
    assert result.returncode == 0, result.stderr
    assert (files / "out.bedgraph").read_text() == "chr1\t0\t5\t1\nchr1\t5\t10\t2\nchr1\t10\t20\t1\n"


@pytest.mark.parametrize("factor", ["nan", "inf", "-inf", "NaN"])
def test_scale_must_be_finite(files, factor):
    result = velkar_command("coverage", "reads.bed", "-g", "g.sizes", "-o", "out.bw", f"--scale={factor}", cwd=files)
    assert result.returncode == 2
    assert f"argument --scale: expected a finite number, got '{factor}'" in result.stderr
    assert sorted(os.listdir(files)) == ["g.sizes", "reads.bed"]


@pytest.fixture
def signal_files(files):
    """A track as bedGraph and bigWig over g.sizes (chr1 60, chr2 30, chrM 10)."""
    (files / "signal.bedgraph").write_text("chr1\t0\t10\t2\nchr2\t10\t20\t4\n")
    read_bedgraph(files / "signal.bedgraph").to_bigwig(files / "signal.bw", read_chrom_sizes(files / "g.sizes"))
    return files


@pytest.mark.parametrize("track, options", [("signal.bw", []), ("signal.bedgraph", ["-g", "g.sizes"])])
def test_stats_refuses_regions_the_track_lacks_or_that_pass_an_end(signal_files, track, options):
    (signal_files / "ensembl.bed").write_text("chr1\t0\t10\n21\t0\t5\nchr2\t5\t15\n22\t3\t3\n")
    (signal_files / "past.bed").write_text("chr1\t50\t70\n")
    origin = "signal.bw" if track == "signal.bw" else "g.sizes"
    missing = velkar_command("stats", track, "ensembl.bed", *options, cwd=signal_files)
    assert missing.returncode == 1 and missing.stdout == ""
    assert missing.stderr == (
        f"velkar: error: ensembl.bed: regions on 21, 22, which {origin} does not list "
        "(--unknown-as-nan gives them NaN)\n"
    )
    as_nan = velkar_command(
        "stats", track, "ensembl.bed", *options, "--unknown-as-nan", "--agg", "mean,count", cwd=signal_files
    )
    assert as_nan.returncode == 0, as_nan.stderr
    assert as_nan.stdout.splitlines() == [
        "chrom\tstart\tend\tmean\tcount",
        "chr1\t0\t10\t2\t10",
        "21\t0\t5\tnan\tnan",
        "chr2\t5\t15\t2\t10",
        "22\t3\t3\tnan\tnan",
    ]
    past = velkar_command("stats", track, "past.bed", *options, cwd=signal_files)
    assert past.returncode == 1
    assert past.stderr == f"velkar: error: past.bed: a region on chr1 ends at 70, past its length 60 in {origin}\n"


def test_compare_refuses_tracks_of_another_assembly(signal_files):
    read_bedgraph(signal_files / "signal.bedgraph").to_bigwig(signal_files / "other.bw", {"chr1": 70, "chr2": 30})
    result = velkar_command("compare", "signal.bw", "other.bw", "-o", "out.bedgraph", cwd=signal_files)
    assert result.returncode == 1
    assert result.stderr == (
        "velkar: error: chr1 is 60 long in signal.bw but 70 in other.bw: are they of one assembly?\n"
    )


# Each command reads its inputs through a pipe, a process substitution or a FIFO, and
# answers as it does from the files themselves.
PIPED = [
    (
        "cat reads.bed | velkar coverage - -g g.sizes -o out.bedgraph",
        "velkar coverage reads.bed -g g.sizes -o out.bedgraph",
    ),
    (
        "velkar coverage <(gzip -c reads.bed) -g <(cat g.sizes) -o out.bedgraph",
        "velkar coverage reads.bed -g g.sizes -o out.bedgraph",
    ),
    (
        "mkfifo in.fifo && { cat reads.bed > in.fifo & } && velkar coverage in.fifo -g g.sizes -o out.bedgraph",
        "velkar coverage reads.bed -g g.sizes -o out.bedgraph",
    ),
    (
        "cat signal.bw | velkar stats - <(cat reads.bed) --agg mean,max",
        "velkar stats signal.bw reads.bed --agg mean,max",
    ),
    (
        "gzip -c signal.bedgraph | velkar stats - reads.bed -g <(cat g.sizes)",
        "velkar stats signal.bedgraph reads.bed -g g.sizes",
    ),
    (
        "cat signal.bedgraph | velkar compare - <(cat signal.bw) -g g.sizes -o out.bedgraph --op add",
        "velkar compare signal.bedgraph signal.bw -g g.sizes -o out.bedgraph --op add",
    ),
]


@pytest.mark.parametrize("piped, direct", PIPED)
def test_commands_read_pipes_fifos_and_process_substitutions(signal_files, piped, direct):
    def run(command):
        result = subprocess.run(
            ["bash", "-c", 'velkar() { "$0" -m velkar "$@"; }; ' + command, sys.executable],
            cwd=signal_files,
            env=ENV,
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert result.returncode == 0, result.stderr
        out = signal_files / "out.bedgraph"
        return result.stdout, out.read_text() if out.exists() else None

    through_pipes = run(piped)
    assert through_pipes == run(direct)
    assert through_pipes[0] or through_pipes[1]


def test_stats_into_a_closed_pipe_ends_quietly(signal_files):
    (signal_files / "many.bed").write_text("".join(f"chr1\t{i % 50}\t{i % 50 + 10}\n" for i in range(20_000)))
    with subprocess.Popen(
        [sys.executable, "-m", "velkar", "stats", "signal.bw", "many.bed"],
        cwd=signal_files,
        env=ENV,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    ) as process:
        assert process.stdout.readline() == b"chrom\tstart\tend\tmean\n"
        process.stdout.close()  # as `head -1` does
        stderr = process.stderr.read()
        status = process.wait(timeout=60)
    assert (status, stderr) == (128 + signal.SIGPIPE, b"")


def test_sigterm_removes_the_partial_output(files):
    # SIGTERM arrives while the output is open under its temporary name.
    code = """
import os, signal, sys
from velkar import cli

coverage_of = cli.coverage_of

def compute_then_terminate(*args):
    batch = coverage_of(*args)
    os.kill(os.getpid(), signal.SIGTERM)
    return batch

cli.coverage_of = compute_then_terminate
sys.exit(cli.main(["coverage", "reads.bed", "-g", "g.sizes", "-o", "out.bw"]))
"""
    result = subprocess.run(
        [sys.executable, "-c", code], cwd=files, env=ENV, capture_output=True, text=True, timeout=60
    )
    assert (result.returncode, result.stderr) == (128 + signal.SIGTERM, "")
    assert sorted(os.listdir(files)) == ["g.sizes", "reads.bed"]
