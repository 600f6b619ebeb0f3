"""Coverage straight from BAM, CRAM and SAM files, against a dense numpy oracle computed from
the same reads through pysam's own accessors, samtools depth and deepTools' formulas."""

import os
import pathlib
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pysam
import pytest

import velkar
from velkar import read_alignments, read_bedgraph, read_bigwig

LENGTHS = {"chr1": 2000, "chr2": 1500, "chr3": 300}
ENV = dict(os.environ, PYTHONPATH=str(pathlib.Path(velkar.__file__).resolve().parent.parent))

PAIRED, PROPER, UNMAPPED, MATE_UNMAPPED = 0x1, 0x2, 0x4, 0x8
REVERSE, MATE_REVERSE, READ1, READ2 = 0x10, 0x20, 0x40, 0x80
SECONDARY, QC_FAIL, DUPLICATE, SUPPLEMENTARY = 0x100, 0x200, 0x400, 0x800


def random_cigar(rng):
    """A CIGAR with soft and hard clips, insertions, deletions and skips (spliced reads)."""
    ops = []
    if rng.random() < 0.3:
        ops.append((5, int(rng.integers(1, 5))))  # H
    if rng.random() < 0.4:
        ops.append((4, int(rng.integers(1, 10))))  # S
    for k in range(int(rng.integers(1, 4))):
        if k:
            ops.append((int(rng.choice([1, 2, 3])), int(rng.integers(1, 60))))  # I, D or N
        ops.append((int(rng.choice([0, 0, 7, 8])), int(rng.integers(5, 60))))  # M, = or X
    if rng.random() < 0.4:
        ops.append((4, int(rng.integers(1, 10))))
    return ops


def make_reads(seed=7):
    """Single reads of every kind and pairs (proper, improper, facing out, split over two
    chromosomes), as dicts of SAM fields."""
    rng = np.random.default_rng(seed)
    reads = []

    def read(name, chrom, pos, cigar, flag, mapq=60, mate=None, mate_pos=0, tlen=0):
        reads.append(dict(name=name, chrom=chrom, pos=pos, cigar=cigar, flag=flag, mapq=mapq, mate=mate,
                          mate_pos=mate_pos, tlen=tlen))  # fmt: skip

    for i in range(150):
        chrom = str(rng.choice(["chr1", "chr2"]))
        flag = int(rng.choice([0, REVERSE]))
        flag |= int(rng.choice([0, 0, 0, 0, DUPLICATE, SECONDARY, SUPPLEMENTARY, QC_FAIL]))
        read(f"s{i}", chrom, int(rng.integers(0, LENGTHS[chrom] - 300)), random_cigar(rng), flag,
             mapq=int(rng.choice([0, 10, 30, 60])))  # fmt: skip
    read("unmapped", "chr1", 500, [], UNMAPPED)
    for i in range(60):
        chrom = str(rng.choice(["chr1", "chr2"]))
        start = int(rng.integers(0, LENGTHS[chrom] - 700))
        fragment = int(rng.integers(60, 600))
        kind = rng.choice(["proper", "proper", "proper", "improper", "outward", "split"])
        first_len, second_len = int(rng.integers(30, 60)), int(rng.integers(30, 60))
        second_start = start + fragment - second_len
        proper = PROPER if kind == "proper" else 0
        dup = DUPLICATE if rng.random() < 0.1 else 0
        first_reverse = rng.random() < 0.5  # which mate lies on the left
        if kind == "outward":
            left_flag, right_flag = REVERSE | READ1, MATE_REVERSE | READ2
        else:
            left_flag, right_flag = MATE_REVERSE | READ1, REVERSE | READ2
        if first_reverse:  # read 2 lies on the left
            left_flag, right_flag = left_flag ^ (READ1 | READ2), right_flag ^ (READ1 | READ2)
        other = "chr2" if chrom == "chr1" else "chr1"
        right_chrom = other if kind == "split" else chrom
        tlen = 0 if kind == "split" else fragment
        mapq = int(rng.choice([5, 60, 60]))
        read(f"p{i}", chrom, start, [(0, first_len)], PAIRED | proper | dup | left_flag, mapq, right_chrom,
             second_start, tlen)  # fmt: skip
        read(f"p{i}", right_chrom, second_start, [(0, second_len)], PAIRED | proper | dup | right_flag, mapq,
             chrom, start, -tlen)  # fmt: skip
    return reads


READS = make_reads()
HEADER = {"HD": {"VN": "1.6", "SO": "coordinate"}, "SQ": [{"SN": n, "LN": n_len} for n, n_len in LENGTHS.items()]}


def segments(header):
    names = list(LENGTHS)
    out = []
    for r in sorted(READS, key=lambda r: (names.index(r["chrom"]), r["pos"])):
        a = pysam.AlignedSegment(header)
        a.query_name, a.flag = r["name"], r["flag"]
        a.reference_id, a.reference_start, a.mapping_quality = names.index(r["chrom"]), r["pos"], r["mapq"]
        if r["cigar"]:
            a.cigartuples = r["cigar"]
            a.query_sequence = "A" * sum(n for op, n in r["cigar"] if op in (0, 1, 4, 7, 8))
        if r["mate"] is not None:
            a.next_reference_id, a.next_reference_start = names.index(r["mate"]), r["mate_pos"]
        a.template_length = r["tlen"]
        out.append(a)
    return out


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The reads as a sorted, indexed BAM, a SAM, and a CRAM whose reference is gone."""
    folder = tmp_path_factory.mktemp("alignments")
    paths = {"bam": folder / "reads.bam", "sam": folder / "reads.sam", "cram": folder / "reads.cram"}
    reference = folder / "reference.fa"
    reference.write_text("".join(f">{name}\n{'ACGT' * (n // 4)}\n" for name, n in LENGTHS.items()))
    for kind, mode in (("bam", "wb"), ("sam", "w"), ("cram", "wc")):
        options = {"reference_filename": str(reference)} if kind == "cram" else {}
        with pysam.AlignmentFile(str(paths[kind]), mode, header=HEADER, **options) as out:
            for a in segments(out.header):
                out.write(a)
    pysam.index(str(paths["bam"]))
    pysam.index(str(paths["cram"]))
    reference.unlink()  # coverage needs no bases
    (folder / "reference.fa.fai").unlink(missing_ok=True)
    paths["folder"] = folder
    return paths


# The oracle: what each read covers, from pysam's accessors, on dense arrays.


def facing(a, limit=0):
    if not (a.is_paired and a.is_proper_pair) or a.mate_is_unmapped:
        return False
    if a.reference_id != a.next_reference_id or a.template_length == 0:
        return False
    if limit and abs(a.template_length) > limit:
        return False
    if a.is_reverse == a.mate_is_reverse:
        return False
    return a.reference_start >= a.next_reference_start if a.is_reverse else a.next_reference_start >= a.reference_start


def cover(a, length, o):
    """(pieces, strand of the first mate, read length, fragment length) or None."""
    flag = a.flag
    if a.is_unmapped or flag & o["exclude_flags"] or flag & o["include_flags"] != o["include_flags"]:
        return None
    if a.mapping_quality < o["min_mapq"]:
        return None
    tlen = abs(a.template_length)
    if a.is_paired and ((o["min_fragment_length"] and tlen < o["min_fragment_length"]) or
                        (o["max_fragment_length"] and tlen > o["max_fragment_length"])):  # fmt: skip
        return None
    if o["fragments"] and not (facing(a) and a.template_length > 0):
        return None
    start, end = a.reference_start, a.reference_end
    read_length = a.infer_query_length(always=False)
    extend = o["extend"]
    limit = o["max_fragment_length"] or (4 * extend if extend not in (None, True) else 1000)
    pair, extended = False, True
    if o["fragments"]:
        pieces, pair = [(start, start + tlen)], True
    elif extend is not None and facing(a, limit):
        pieces, pair = [(a.next_reference_start, end) if a.is_reverse else (start, start + tlen)], True
    elif extend not in (None, True):
        pieces = [(min(start, end - extend), end) if a.is_reverse else (start, max(end, start + extend))]
    else:
        extended = False
        pieces = [(start, end)] if o["span"] else a.get_blocks()
    if o["center"] and extended:
        middle = int((pieces[0][0] + pieces[-1][1] - read_length) / 2)
        pieces = [(middle, middle + read_length)]
    plus, minus = o["shift"]
    positions = np.zeros(length + 2000, bool)  # room for shifts past the ends, offset by 1000
    for s, e in pieces:
        positions[s + 1000 : e + 1000] = True
    covered = np.flatnonzero(positions) - 1000
    if len(covered) and (plus or minus):
        first, last = covered[0], covered[-1] + 1
        if pair or not a.is_reverse:
            positions[first + 1000 : first + plus + 1000] = False
            if plus < 0:
                positions[first + plus + 1000 : first + 1000] = True
        if pair or a.is_reverse:
            positions[last + minus + 1000 : last + 1000] = False
            if minus > 0:
                positions[last + 1000 : last + minus + 1000] = True
    covered = positions[1000 : 1000 + length]
    first_mate_reverse = a.mate_is_reverse if (a.is_paired and a.is_read2) else a.is_reverse
    return covered, first_mate_reverse, read_length, tlen if facing(a) else None


DEFAULTS = dict(min_mapq=0, include_flags=0, exclude_flags=1796, min_fragment_length=None, max_fragment_length=None,
                span=False, extend=None, fragments=False, center=False, shift=(0, 0))  # fmt: skip


def oracle(path, blacklist=(), regions=None, **options):
    """{(chrom, strand): dense counts} and the (plus, minus) counts, read lengths, fragment lengths."""
    o = {**DEFAULTS, **options}
    if isinstance(o["shift"], int):
        o["shift"] = (o["shift"], -o["shift"])
    tracks = {(c, s): np.zeros(n, np.int64) for c, n in LENGTHS.items() for s in "+-"}
    counted = {"+": 0, "-": 0}
    read_lengths, fragment_lengths = [], []
    with pysam.AlignmentFile(str(path)) as bam:
        for a in bam:
            if a.reference_id < 0:
                continue
            chrom = a.reference_name
            if regions is not None:
                spans = [(s, e) for c, s, e in regions if c == chrom]
                if not any(a.reference_start < e and (a.reference_end or a.reference_start + 1) > s for s, e in spans):
                    continue
            found = cover(a, LENGTHS[chrom], o)
            if found is None:
                continue
            covered, reverse, read_length, fragment = found
            if any(c == chrom and covered[s:e].any() for c, s, e in blacklist):
                continue
            if regions is not None:
                inside = np.zeros(LENGTHS[chrom], bool)
                for s, e in spans:
                    inside[s:e] = True
                covered = covered & inside
            strand = "-" if reverse else "+"
            tracks[chrom, strand] += covered
            counted[strand] += 1
            read_lengths.append(read_length)
            if fragment is not None:
                fragment_lengths.append(fragment)
    return tracks, counted, read_lengths, fragment_lengths


def dense(batch):
    """{key tuple: numpy values per position}."""
    return {key: np.asarray(rle.to_dense()) for key, rle in batch.items()}


def both_strands(tracks, chroms=LENGTHS):
    return {(c,): tracks[c, "+"] + tracks[c, "-"] for c in chroms}


OPTION_SETS = [
    {},
    {"span": True},
    {"min_mapq": 20},
    {"exclude_flags": 772},  # duplicates kept
    {"include_flags": PROPER, "exclude_flags": 0},
    {"extend": True},
    {"extend": 200},
    {"extend": 150, "center": True},
    {"fragments": True},
    {"fragments": True, "center": True, "shift": (4, -5)},
    {"shift": (4, -5)},
    {"shift": 3, "span": True},
    {"min_fragment_length": 100, "max_fragment_length": 400},
    {"extend": True, "max_fragment_length": 300},
]


@pytest.mark.parametrize("options", OPTION_SETS, ids=[repr(o) for o in OPTION_SETS])
def test_coverage_matches_the_oracle(files, options):
    expected, counted, _, _ = oracle(files["bam"], **options)
    batch = read_alignments(files["bam"], **options)
    assert batch.dtype == "Int64"
    assert batch.keys.to_pylist() == [{"chrom": c} for c in LENGTHS]
    assert pa.table(batch.lengths()).column("length").to_pylist() == list(LENGTHS.values())
    got = dense(batch)
    for key, want in both_strands(expected).items():
        np.testing.assert_array_equal(got[key], want, err_msg=str(key))


@pytest.mark.parametrize("kind", ["sam", "cram"])
@pytest.mark.parametrize("options", [{}, {"fragments": True}, {"extend": 120, "by": ("chrom", "strand")}])
def test_every_format_reads_alike(files, kind, options):
    bam = read_alignments(files["bam"], **options)
    other = read_alignments(files[kind], **options)
    assert other.keys.to_pylist() == bam.keys.to_pylist()
    for (key, rle), (_, want) in zip(other.items(), bam.items()):
        assert rle.equals(want), key


@pytest.mark.parametrize("threads", [1, 2, 3])
def test_strands_apart_and_threads(files, threads):
    expected, _, _, _ = oracle(files["bam"], extend=True)
    batch = read_alignments(files["bam"], by=("chrom", "strand"), extend=True, threads=threads)
    assert batch.keys.to_pylist() == [{"chrom": c, "strand": s} for c in LENGTHS for s in "+-"]
    got = dense(batch)
    for key, want in expected.items():
        np.testing.assert_array_equal(got[key], want, err_msg=str(key))
    minus = read_alignments(files["bam"], strand="-", extend=True, threads=threads)
    for (chrom,), values in dense(minus).items():
        np.testing.assert_array_equal(values, expected[chrom, "-"])


def test_regions_and_blacklist(files, tmp_path):
    blacklist = [("chr1", 300, 420), ("chr2", 1000, 1001), ("chrUn", 0, 10)]
    (tmp_path / "black.bed").write_text("".join(f"{c}\t{s}\t{e}\n" for c, s, e in blacklist))
    regions = [("chr1", 100, 600), ("chr1", 499, 900), ("chr2", 0, 1500)]
    expected, counted, _, _ = oracle(files["bam"], blacklist=blacklist, regions=regions)
    texts = ["chr1:101-600", "chr1:500-900", "chr2"]
    batch = read_alignments(files["bam"], regions=texts, blacklist=tmp_path / "black.bed")
    assert batch.keys.to_pylist() == [{"chrom": "chr1"}, {"chrom": "chr2"}]
    got = dense(batch)
    for key, want in both_strands(expected, ["chr1", "chr2"]).items():
        np.testing.assert_array_equal(got[key], want, err_msg=str(key))
    assert (got["chr1",][300:420] == 0).all()
    # A table of regions (0-based) reads the same; CPM counts what was read and kept.
    table = {
        "chrom": [c for c, _, _ in regions],
        "start": [s for _, s, _ in regions],
        "end": [e for _, _, e in regions],
    }
    cpm = read_alignments(files["bam"], regions=table, blacklist=blacklist, normalize="cpm")
    scale = 1e6 / (counted["+"] + counted["-"])
    for key, want in both_strands(expected, ["chr1", "chr2"]).items():
        np.testing.assert_allclose(dense(cpm)[key], want * scale)


def binned(values, width):
    return np.array([values[i : i + width].mean() for i in range(0, len(values), width)])


def smoothed(bins, window):
    window += 1 - window % 2
    half = window // 2
    return np.array([bins[max(0, i - half) : i + half + 1].mean() for i in range(len(bins))])


@pytest.mark.parametrize(
    "options",
    [
        {"normalize": "cpm"},
        {"normalize": "rpkm", "bin_size": 50},
        {"normalize": "bpm"},
        {"normalize": "bpm", "bin_size": 30},
        {"normalize": "rpgc", "effective_genome_size": 3000},
        {"normalize": "rpgc", "effective_genome_size": 3000, "extend": 180, "bin_size": 10},
        {"normalize": "rpgc", "effective_genome_size": 3000, "fragments": True},
        {"scale": 0.5, "bin_size": 25, "smooth": 100},
        {"normalize": "cpm", "scale": 2.0, "bin_size": 40, "smooth": 80},
    ],
    ids=repr,
)
def test_normalisation_follows_deeptools_formulas(files, options):
    """bamCoverage's --normalizeUsing formulas over the alignments counted after the filters."""
    reading = {k: v for k, v in options.items() if k in ("extend", "fragments")}
    expected, counted, read_lengths, fragment_lengths = oracle(files["bam"], **reading)
    n = counted["+"] + counted["-"]
    width = options.get("bin_size", 1)
    tracks = {key: binned(values, width) for key, values in both_strands(expected).items()}
    if "smooth" in options:
        tracks = {key: smoothed(values, options["smooth"] // width) for key, values in tracks.items()}
    normalize = options.get("normalize")
    if normalize == "cpm":
        factor = 1e6 / n
    elif normalize == "rpkm":
        factor = 1e6 / (n * width / 1000)
    elif normalize == "bpm":
        factor = 1e6 / sum(values.sum() for values in tracks.values())
    elif normalize == "rpgc":
        fragment = options.get("extend") or (np.median(fragment_lengths) if "fragments" in options else None)
        fragment = fragment or np.median(read_lengths)
        factor = options["effective_genome_size"] / (n * fragment)
    else:
        factor = 1.0
    factor *= options.get("scale", 1.0)
    batch = read_alignments(files["bam"], **options)
    assert batch.dtype == "Float64"
    got = dense(batch)
    for key, want in tracks.items():
        np.testing.assert_allclose(got[key], np.repeat(want, width)[: LENGTHS[key[0]]] * factor, rtol=1e-12)


def test_samtools_depth_agrees(files):
    """samtools depth -aa counts what the default counts: blocks, no duplicates, secondary, QC-fail."""
    text = pysam.depth("-aa", str(files["bam"]))
    depth = {c: np.zeros(n, np.int64) for c, n in LENGTHS.items()}
    for line in text.splitlines():
        chrom, position, count = line.split("\t")
        if int(position) <= LENGTHS[chrom]:  # reads running past a chromosome's end count up to it
            depth[chrom][int(position) - 1] = int(count)
    got = dense(read_alignments(files["bam"]))
    for chrom in LENGTHS:
        np.testing.assert_array_equal(got[chrom,], depth[chrom], err_msg=chrom)
    assert max(v.max() for v in depth.values()) > 2


def damaged(files, tmp_path, how):
    data = files["bam"].read_bytes()
    path = tmp_path / f"{how.replace(' ', '-')}.bam"
    if how == "cut":
        path.write_bytes(data[: len(data) // 2])
    elif how == "no end marker":
        path.write_bytes(data[:-28])
    else:
        middle = len(data) // 2
        path.write_bytes(data[:middle] + bytes(b ^ 0x5A for b in data[middle : middle + 64]) + data[middle + 64 :])
    return path


def bad_inputs(files, tmp_path):
    (tmp_path / "reads.bed").write_text("chr1\t0\t10\n")
    unsorted = tmp_path / "unsorted.sam"
    lines = ["@HD\tVN:1.6\tSO:coordinate", "@SQ\tSN:chr1\tLN:100", "@SQ\tSN:chr2\tLN:100"]
    lines += [
        f"r{i}\t0\t{c}\t{p}\t60\t5M\t*\t0\t0\tAAAAA\tIIIII"
        for i, (c, p) in enumerate([("chr1", 1), ("chr2", 1), ("chr1", 9)])
    ]
    unsorted.write_text("\n".join(lines) + "\n")
    unknown = tmp_path / "unknown.sam"
    unknown.write_text("@SQ\tSN:chr1\tLN:100\nr1\t0\tchrZ\t1\t60\t5M\t*\t0\t0\tAAAAA\tIIIII\n")
    unindexed = tmp_path / "unindexed.bam"
    unindexed.write_bytes(files["bam"].read_bytes())
    return [
        (tmp_path / "missing.bam", {}, FileNotFoundError, "missing.bam"),
        (tmp_path / "reads.bed", {}, ValueError, "is not a BAM, CRAM or SAM file"),
        (unindexed, {"regions": ["chr1:1-100"]}, ValueError, "needs its index"),
        (files["bam"], {"regions": ["chrZ:1-100"]}, ValueError, "lists no chromosome chrZ"),
        (files["bam"], {"regions": ["chr1:1-5000"]}, ValueError, "does not lie within chr1"),
        (files["cram"], {"reference": tmp_path / "gone.fa"}, ValueError, "cannot read the reference"),
        (damaged(files, tmp_path, "cut"), {}, ValueError, "damaged BAM file"),
        (damaged(files, tmp_path, "no end marker"), {}, ValueError, "end-of-file marker is missing"),
        (damaged(files, tmp_path, "scrambled"), {}, ValueError, "damaged BAM file"),
        (unsorted, {}, ValueError, "sorted by coordinate, but alignments on chr1 come again"),
        (unknown, {}, ValueError, "a chromosome its header does not list"),
    ]


def test_bad_input_is_a_clear_error(files, tmp_path):
    for path, options, error, words in bad_inputs(files, tmp_path):
        with pytest.raises(error, match=words) as raised:
            read_alignments(path, **options)
        assert path.name in str(raised.value)


@pytest.mark.parametrize(
    "options, words",
    [
        ({"normalize": "tpm"}, "normalize must be one of"),
        ({"normalize": "rpgc"}, "needs effective_genome_size"),
        ({"smooth": 100}, "give bin_size too"),
        ({"bin_size": 0}, "bin_size must be at least 1"),
        ({"by": ("strand",)}, "by must be"),
        ({"strand": "+", "by": ("chrom", "strand")}, "picks one strand"),
        ({"threads": 0}, "threads must be at least 1"),
        ({"regions": ["chr1:0-10"]}, "1-based"),
        ({"shift": (4, -(1 << 50))}, "shift must be from"),
        ({"extend": 1 << 50}, "extend must be from"),
    ],
)
def test_bad_options(files, options, words):
    with pytest.raises(ValueError, match=words):
        read_alignments(files["bam"], **options)


def velkar_command(*args, cwd):
    return subprocess.run([sys.executable, "-m", "velkar", *map(str, args)], cwd=cwd, env=ENV, capture_output=True,
                          text=True, timeout=120)  # fmt: skip


def test_command_writes_the_coverage(files, tmp_path):
    # Told by its bytes, not its name.
    (tmp_path / "reads.data").write_bytes(files["bam"].read_bytes())
    result = velkar_command("coverage", "reads.data", "-o", "out.bw", "--threads", "2", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    expected = read_alignments(files["bam"])
    written = read_bigwig(tmp_path / "out.bw")
    for (key, rle), (_, want) in zip(written.items(), expected.items()):
        np.testing.assert_array_equal(np.asarray(rle.to_dense()), np.asarray(want.to_dense()), err_msg=str(key))
    result = velkar_command("coverage", files["sam"], "-o", "out.bedgraph", "--strand", "split", "--extend", "150",
                            "--normalize", "cpm", "--keep-duplicates", "--shift", "4,-5", cwd=tmp_path)  # fmt: skip
    assert result.returncode == 0, result.stderr
    both = read_alignments(files["bam"], by=("chrom", "strand"), extend=150, normalize="cpm", exclude_flags=772,
                           shift=(4, -5))  # fmt: skip
    for sign, name in (("+", "plus"), ("-", "minus")):
        got = dense(read_bedgraph(tmp_path / f"out.{name}.bedgraph", lengths=LENGTHS))
        for chrom in LENGTHS:
            np.testing.assert_allclose(got[chrom,], dense(both)[chrom, sign])


def test_command_fails_cleanly(files, tmp_path):
    for path, options, _, _ in bad_inputs(files, tmp_path):
        flags = ["--region", options["regions"][0]] if "regions" in options else []
        flags += ["--reference", options["reference"]] if "reference" in options else []
        result = velkar_command("coverage", path, "-o", "out.bw", *flags, cwd=tmp_path)
        assert result.returncode == 1, (path, result.stderr)
        assert path.name in result.stderr
        assert not (tmp_path / "out.bw").exists()
    result = velkar_command("coverage", "reads.bed", "-g", "g.sizes", "-o", "out.bw", "--bin-size", "10", cwd=tmp_path)
    assert result.returncode == 1 and "--bin-size take alignments" in result.stderr
    result = velkar_command("coverage", files["bam"], "-o", "out.bw", "--normalize", "rpgc", cwd=tmp_path)
    assert result.returncode == 1 and "needs --effective-genome-size" in result.stderr
    help_text = velkar_command("coverage", "--help", cwd=tmp_path).stdout
    for peer in ("--minMappingQuality", "--samFlagExclude", "--extendReads", "--fragment-mode", "--binSize"):
        assert peer in help_text
