"""bigWig files written and read by velkar's engine, checked against a dense numpy oracle, a
small reader of the format written here with struct and zlib, and two independent libraries
(pyBigWig, pybigtools). Damaged files and a full disk must give a clear exception."""

import errno
import math
import os
import shutil
import struct
import subprocess
import sys
import textwrap
import zlib

import numpy as np
import pyarrow as pa
import pytest
from hypothesis import given
from hypothesis import strategies as st

import velkar
from velkar import Rle, RleBatch, bigwig_info, read_bigwig, zoom_stats

pyBigWig = pytest.importorskip("pyBigWig")
pybigtools = pytest.importorskip("pybigtools")

# Child processes import the same velkar package as the tests.
ENV = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(velkar.__file__))))


# -- a small reader of the format, and the oracle ---------------------------------------------


def header(path):
    """The header's offsets, zoom levels and total summary, read with struct."""
    data = open(path, "rb").read()
    (magic, version, zooms, chrom_tree, data_offset, index, _, _, _, summary, buffer_size, _) = struct.unpack_from(
        "<IHHQQQHHQQIQ", data, 0
    )
    levels = [struct.unpack_from("<IIQQ", data, 64 + 24 * z) for z in range(zooms)]
    return {
        "magic": magic,
        "version": version,
        "chrom_tree": chrom_tree,
        "data": data_offset,
        "index": index,
        "summary": struct.unpack_from("<Q4d", data, summary),
        "buffer_size": buffer_size,
        "zooms": [(reduction, data_at, index_at) for reduction, _, data_at, index_at in levels],
    }


def leaves(data, node):
    """(offset, size) of every block under an index node, in order."""
    is_leaf, _, count = struct.unpack_from("<BBH", data, node)
    if is_leaf:
        return [struct.unpack_from("<16xQQ", data, node + 4 + 32 * i) for i in range(count)]
    return [
        leaf for i in range(count) for leaf in leaves(data, struct.unpack_from("<16xQ", data, node + 4 + 24 * i)[0])
    ]


def zoom_records(path):
    """[(reduction, [(chrom, start, end, bases, min, max, sum, sum of squares)])] of every zoom level."""
    data, head = open(path, "rb").read(), header(path)
    out = []
    for reduction, _, index in head["zooms"]:
        blocks = [data[offset : offset + size] for offset, size in leaves(data, index + 48)]
        raw = b"".join(zlib.decompress(b) if head["buffer_size"] else b for b in blocks)
        out.append((reduction, list(struct.iter_unpack("<IIII4f", raw))))
    return out


def written_records(rle, skip_zeros=True):
    """[(start, end, Float32 value)] a file holds for a track: no nulls (nor zeros when
    skipped), neighbours of equal Float32 value joined."""
    out = []
    values = np.asarray(pa.array(rle.values).cast(pa.float64(), safe=False).fill_null(np.nan))
    valid = np.asarray(pa.array(rle.values).is_valid())
    for start, end, value, ok in zip(rle.starts.to_pylist(), rle.ends.to_pylist(), values, valid):
        single = np.float32(value)
        if not ok or (skip_zeros and value == 0):
            continue
        if out and out[-1][1] == start and np.float32(out[-1][2]).tobytes() == single.tobytes():
            out[-1] = (out[-1][0], end, out[-1][2])
        else:
            out.append((start, end, float(single)))
    return out


def dense(records, length, fill=np.nan):
    """The Float32 values of every position, `fill` where no record lies."""
    out = np.full(length, fill, np.float32)
    for start, end, value in records:
        out[start:end] = value
    return out


def same_floats(a, b):
    return np.array_equal(np.asarray(a, np.float32).view(np.uint32), np.asarray(b, np.float32).view(np.uint32))


def ucsc_zoom_levels(records_by_chrom, lengths, data_bytes, compressed, most=10):
    """The zoom levels UCSC's bedGraph writer makes of sorted records {chrom id: [(start, end,
    value)]}: [(reduction, [(chrom, start, end, bases, min, max, sum, sum of squares)])]."""
    flat = [(c, s, e, v) for c in sorted(records_by_chrom) for s, e, v in records_by_chrom[c]]
    average = sum(e - s for _, s, e, _ in flat) / len(flat)
    candidates, reduction = [], max(int(average), 10)
    while len(candidates) < 10:
        candidates.append(reduction)
        if reduction > 10**9:
            break
        reduction *= 4

    def count(scale):
        total = 0
        for chrom in records_by_chrom:
            end = 0
            for s, e, _ in records_by_chrom[chrom]:
                if s >= end:
                    total, end = total + 1, s + scale
                while e > end:
                    total, end = total + 1, end + scale
        return total

    first = next((c for c in candidates if count(c) * 32 // (2 if compressed else 1) <= data_bytes // 2), candidates[0])
    bins = []
    for chrom, start, end, value in flat:
        if bins and (bins[-1][0] != chrom or bins[-1][2] <= start):
            bins.append(None)  # the open bin is closed
        while start < end:
            if not bins or bins[-1] is None or bins[-1][2] <= start:
                if bins and bins[-1] is None:
                    bins.pop()
                bins.append([chrom, start, min(start + first, lengths[chrom]), 0, value, value, 0.0, 0.0])
            piece = min(end, bins[-1][2]) - start
            b = bins[-1]
            b[3] += piece
            b[4], b[5] = min(b[4], value), max(b[5], value)
            b[6] += value * piece
            b[7] += value * value * piece
            start += piece
    bins = [b for b in bins if b is not None]
    levels, reduction = [(first, bins)], first * 4
    while len(levels) < most:
        coarser = []
        for b in levels[-1][1]:
            if coarser and coarser[-1][0] == b[0] and b[2] <= coarser[-1][1] + reduction:
                m = coarser[-1]
                m[2], m[3], m[4], m[5], m[6], m[7] = (
                    b[2],
                    m[3] + b[3],
                    min(m[4], b[4]),
                    max(m[5], b[5]),
                    m[6] + b[6],
                    m[7] + b[7],
                )
            else:
                coarser.append(list(b))
        if len(coarser) >= len(levels[-1][1]):
            break
        levels.append((reduction, coarser))
        reduction *= 4
    return levels


def assert_same_zoom_records(actual, expected):
    assert [tuple(r[:4]) for r in actual] == [tuple(r[:4]) for r in expected]
    np.testing.assert_allclose([r[4:] for r in actual], [r[4:] for r in expected], rtol=2e-7)


def batch_of(tracks, lengths=None):
    """A batch keyed by chrom from {chrom: Rle}, with lengths."""
    batch = RleBatch.from_rles({"chrom": list(tracks)}, list(tracks.values()))
    return batch if lengths is None else batch.with_lengths(lengths)


def random_track(rng, runs, zeros=0.3, values=8):
    """An Rle of `runs` runs of small integers (so neighbours repeat), a share of them 0."""
    lengths = rng.integers(1, 60, runs)
    vals = rng.integers(1, values, runs).astype(np.float32)
    vals[rng.random(runs) < zeros] = 0
    return Rle(lengths, pa.array(vals))


# -- round trips and the independent readers ----------------------------------------------------

FLOATS = st.one_of(
    st.sampled_from([0.0, -0.0, 1.0, 1.5, -2.0, float("nan"), float("inf"), 1e-45, 3.4e38]), st.floats(width=32)
)


@given(
    st.lists(st.tuples(st.integers(0, 40), st.one_of(st.none(), FLOATS)), max_size=60),
    st.booleans(),
    st.sampled_from([0, 1, 6]),
)
def test_round_trip_through_three_readers(tmp_path_factory, runs, skip_zeros, compression):
    rle = Rle([r for r, _ in runs], pa.array([v for _, v in runs], pa.float32()))
    length = len(rle)
    lengths = {"chr1": length + 3, "chr2": 5}
    path = str(tmp_path_factory.mktemp("bw") / "t.bw")
    batch_of({"chr1": rle}).to_bigwig(path, lengths, skip_zeros=skip_zeros, compression=compression)
    records = written_records(rle, skip_zeros)
    back = read_bigwig(path, fill=None)
    assert back.keys.to_pylist() == [{"chrom": "chr1"}, {"chrom": "chr2"}]
    assert same_floats(back.get("chr1").to_numpy(), dense(records, length + 3))
    assert back.get("chr2").to_dense().to_pylist() == [None] * 5
    with pyBigWig.open(path) as other:
        assert other.chroms() == lengths
        found = other.intervals("chr1") or ()
        assert same_floats([v for _, _, v in found], [v for _, _, v in records])
        assert [(s, e) for s, e, _ in found] == [(s, e) for s, e, _ in records]
    with pybigtools.open(path) as other:
        found = list(other.records("chr1"))
        assert [(s, e) for s, e, _ in found] == [(s, e) for s, e, _ in records]


def test_many_chromosomes_and_blocks(tmp_path):
    # 300 chromosomes and 300k runs on one: both trees need more than one level.
    rng = np.random.default_rng(1)
    big = random_track(rng, 300_000)
    tracks = {"chr1": big} | {f"contig{i}": random_track(rng, 50) for i in range(299)}
    lengths = {name: len(rle) + 10 for name, rle in tracks.items()}
    batch = batch_of(tracks)
    path = str(tmp_path / "many.bw")
    batch.to_bigwig(path, lengths)
    back = read_bigwig(path)
    assert pa.table(back.keys).column("chrom").to_pylist() == sorted(tracks, key=str.encode)
    for name, rle in tracks.items():
        expected = dense(written_records(rle), lengths[name], fill=0)
        assert same_floats(back.get(name).to_numpy(), expected), name
    with pyBigWig.open(path) as other:
        assert other.chroms() == dict(sorted(lengths.items(), key=lambda item: item[0].encode()))
        for name in ("chr1", "contig0", "contig298"):
            found = other.intervals(name)
            assert [(s, e, v) for s, e, v in found] == written_records(tracks[name])
    with pybigtools.open(path) as other:
        assert len(list(other.records("chr1"))) == len(written_records(big))
    # Regions read only the blocks they overlap, across block edges.
    regions = [("chr1", 100_000, 2_000_000), ("contig7", 5, 40)]
    part = read_bigwig(path, regions)
    assert pa.table(part.keys).column("chrom").to_pylist() == ["chr1", "contig7"]
    want = dense(written_records(big), lengths["chr1"], fill=0)
    want[:100_000] = 0
    want[2_000_000:] = 0
    assert same_floats(part.get("chr1").to_numpy(), want)


@pytest.mark.parametrize(
    "dtype, values, stored",
    [
        (pa.int64(), [2**40 + 1, 7, 0], [float(np.float32(2**40 + 1)), 7.0]),
        (pa.bool_(), [True, False, True], [1.0, 1.0]),
        (pa.float16(), [0.5, 0.0, -2.0], [0.5, -2.0]),
        (pa.float64(), [0.1, 1e-50, 1e300], [float(np.float32(0.1)), float(np.float32(1e-50)), math.inf]),
        (pa.uint8(), [255, 0, 1], [255.0, 1.0]),
    ],
)
def test_values_are_stored_as_float32(tmp_path, dtype, values, stored):
    path = str(tmp_path / "t.bw")
    batch_of({"chr1": Rle([2, 3, 4], pa.array(values, dtype))}).to_bigwig(path)
    with pyBigWig.open(path) as other:
        assert [v for _, _, v in other.intervals("chr1")] == stored


def test_equal_float32_neighbours_become_one_record(tmp_path):
    path = str(tmp_path / "t.bw")
    batch_of({"chr1": Rle([2, 3, 4], [1.0, 1.0 + 1e-12, 2.0])}).to_bigwig(path)
    with pybigtools.open(path) as other:
        assert list(other.records("chr1")) == [(0, 5, 1.0), (5, 9, 2.0)]


def test_file_does_not_depend_on_the_worker_count(tmp_path):
    rng = np.random.default_rng(3)
    batch = batch_of({f"chr{i}": random_track(rng, 20_000) for i in range(4)})
    contents = []
    for workers in (1, 3):
        previous = pa.cpu_count()
        pa.set_cpu_count(workers)
        try:
            batch.to_bigwig(tmp_path / f"{workers}.bw")
        finally:
            pa.set_cpu_count(previous)
        contents.append((tmp_path / f"{workers}.bw").read_bytes())
    assert contents[0] == contents[1]


def test_tracks_without_records(tmp_path):
    path = str(tmp_path / "zeros.bw")
    batch_of({"chr1": Rle([10], [0.0])}).to_bigwig(path, {"chr1": 10, "chr2": 4})
    assert read_bigwig(path).get("chr1").to_dense().to_pylist() == [0.0] * 10
    info = bigwig_info(path)
    assert info["zoom_levels"] == [] and info["summary"]["bases_covered"] == 0
    with pyBigWig.open(path) as other:
        assert other.chroms() == {"chr1": 10, "chr2": 4} and other.intervals("chr1") is None
    with pybigtools.open(path) as other:
        assert list(other.records("chr1")) == []


# -- files of other writers ----------------------------------------------------------------------


def test_reads_fixed_and_variable_step_sections(tmp_path):
    path = str(tmp_path / "steps.bw")
    with pyBigWig.open(path, "w") as out:
        out.addHeader([("chr1", 100), ("chr2", 50)], maxZooms=0)
        out.addEntries("chr1", 10, values=[1.0, 2.0, 3.0], span=5, step=10)  # fixed step
        out.addEntries("chr1", [60, 62, 70], values=[4.0, 5.0, 6.0], span=2)  # variable step
        out.addEntries(["chr2"], [3], ends=[9], values=[-1.5])  # bedGraph
    expected = np.zeros(100, np.float32)
    for start, value in ((10, 1), (20, 2), (30, 3)):
        expected[start : start + 5] = value
    for start, value in ((60, 4), (62, 5), (70, 6)):
        expected[start : start + 2] = value
    back = read_bigwig(path)
    assert same_floats(back.get("chr1").to_numpy(), expected)
    assert back.get("chr2").to_dense().to_pylist() == [0.0] * 3 + [-1.5] * 6 + [0.0] * 41
    part = read_bigwig(path, [("chr1", 12, 21), ("chr1", 61, 63)], fill=None)
    assert part.get("chr1").to_dense().to_pylist()[10:64] == (
        [None, None] + [1.0] * 3 + [None] * 5 + [2.0] + [None] * 40 + [4.0, 5.0] + [None]
    )


# -- zoom levels and the header ----------------------------------------------------------------


def sparse_track(rng, records):
    """1-base records 10 kb apart: up to coarse reductions each record makes a bin of its
    own, so the first level is past the finest candidates."""
    return Rle(
        np.tile([9_999, 1], records),
        pa.array(np.stack([np.zeros(records), rng.uniform(1, 9, records)], 1).ravel(), pa.float32()),
    )


ZOOM_TRACKS = {
    "dense": lambda rng: {"chrA": random_track(rng, 30_000), "chrB": random_track(rng, 3_000, zeros=0.8)},
    "sparse": lambda rng: {"chrA": sparse_track(rng, 400), "chrB": sparse_track(rng, 50)},
    # Too little data for any candidate's bins: the first candidate is taken.
    "one record": lambda rng: {"chrA": Rle([5, 3, 2], [0.0, 2.0, 0.0])},
}


@pytest.mark.parametrize("compression", [0, 1])
@pytest.mark.parametrize("shape", sorted(ZOOM_TRACKS))
def test_zoom_levels_follow_the_rules_of_ucsc_writer(tmp_path, compression, shape):
    rng = np.random.default_rng(5)
    tracks = ZOOM_TRACKS[shape](rng)
    lengths = {name: len(rle) + 5 for name, rle in tracks.items()}
    path = str(tmp_path / "t.bw")
    batch_of(tracks).to_bigwig(path, lengths, compression=compression)
    head = header(path)
    records = {i: written_records(tracks[name]) for i, name in enumerate(sorted(lengths))}
    expected = ucsc_zoom_levels(
        records,
        dict(enumerate(lengths[name] for name in sorted(lengths))),
        head["index"] - head["data"],
        compression > 0,
    )
    actual = zoom_records(path)
    assert [r for r, _ in actual] == [r for r, _ in expected]
    assert len(actual) > 2 or shape == "one record"
    if shape == "sparse":  # counted past the first round of candidates
        assert actual[0][0] > 10 * 4**3
    for (_, got), (_, want) in zip(actual, expected):
        assert_same_zoom_records(got, want)
    assert bigwig_info(path)["zoom_levels"] == [r for r, _ in expected]
    assert len(zoom_records(str(tmp_path / "t.bw"))) == len(expected)
    batch_of(tracks).to_bigwig(tmp_path / "two.bw", lengths, zoom_levels=2, compression=compression)
    assert [r for r, _ in zoom_records(str(tmp_path / "two.bw"))] == [r for r, _ in expected][:2]
    batch_of(tracks).to_bigwig(tmp_path / "none.bw", lengths, zoom_levels=0)
    assert zoom_records(str(tmp_path / "none.bw")) == []


def test_zoom_levels_match_those_pybigwig_writes(tmp_path):
    # Coverage without gaps from position 0: pyBigWig's bins then start where UCSC's do.
    rng = np.random.default_rng(7)
    rle = Rle(rng.integers(1, 84, 200_000), pa.array(rng.integers(1, 50, 200_000).astype(np.float32)))
    ours, theirs = str(tmp_path / "ours.bw"), str(tmp_path / "theirs.bw")
    batch_of({"chr1": rle}).to_bigwig(ours)
    records = written_records(rle)
    with pyBigWig.open(theirs, "w") as out:
        out.addHeader([("chr1", len(rle))])
        out.addEntries(
            ["chr1"] * len(records),
            [s for s, _, _ in records],
            ends=[e for _, e, _ in records],
            values=[v for _, _, v in records],
        )
    shared = [(a, b) for (ra, a), (rb, b) in zip(zoom_records(ours), zoom_records(theirs)) if ra == rb]
    assert len(shared) >= 2
    # pyBigWig also closes a bin where a block of its records ends, and its later bins start
    # from there: up to that point both files hold the same bins with the same summaries.
    a, b = shared[0]
    agree = next(i for i, (x, y) in enumerate(zip(a, b)) if x[:3] != y[:3])
    assert agree > 1000
    assert_same_zoom_records(a[:agree], b[:agree])


def test_pybigwig_summaries_from_our_zoom_levels(tmp_path):
    rng = np.random.default_rng(11)
    rle = Rle(rng.integers(1, 40, 100_000), pa.array(rng.integers(1, 9, 100_000).astype(np.float32)))
    path = str(tmp_path / "t.bw")
    batch_of({"chr1": rle}).to_bigwig(path)
    values = dense(written_records(rle), len(rle))
    reduction = bigwig_info(path)["zoom_levels"][1]
    # Query bins twice a level's bins: pyBigWig reads that level, two whole bins per query bin.
    n = len(rle) // (2 * reduction)
    end = n * 2 * reduction
    parts = values[:end].reshape(n, -1)
    with pyBigWig.open(path) as other:
        for kind, want in (
            ("mean", parts.mean(1)),
            ("max", parts.max(1)),
            ("min", parts.min(1)),
            ("coverage", np.ones(n)),
            ("std", parts.std(1, ddof=1)),
        ):
            got = other.stats("chr1", 0, end, type=kind, nBins=n, exact=False)
            np.testing.assert_allclose(got, want, rtol=1e-5, err_msg=kind)


def test_bigwig_info(tmp_path):
    rng = np.random.default_rng(13)
    tracks = {"chr2": random_track(rng, 500), "chr10": random_track(rng, 700)}
    path = str(tmp_path / "t.bw")
    batch_of(tracks).to_bigwig(path, {"chr2": 100_000, "chr10": 100_000, "chrM": 10}, compression=0)
    info = bigwig_info(path)
    assert info["chroms"] == {"chr10": 100_000, "chr2": 100_000, "chrM": 10}
    assert info["version"] == 4 and info["compressed"] is False
    assert info["zoom_levels"] == [r for r, _, _ in header(path)["zooms"]]
    records = [r for name in ("chr10", "chr2") for r in written_records(tracks[name])]
    bases = np.array([e - s for s, e, _ in records], np.float64)
    values = np.array([v for _, _, v in records], np.float64)
    summary = info["summary"]
    assert summary["bases_covered"] == bases.sum()
    assert (summary["min"], summary["max"]) == (values.min(), values.max())
    assert summary["sum"] == pytest.approx((values * bases).sum())
    assert summary["sum_squares"] == pytest.approx((values * values * bases).sum())


# -- statistics from zoom levels -----------------------------------------------------------------


def test_zoom_stats_against_the_positions(tmp_path):
    rng = np.random.default_rng(17)
    rle = random_track(rng, 60_000, zeros=0.2)
    path = str(tmp_path / "t.bw")
    batch_of({"chr1": rle}).to_bigwig(path, {"chr1": len(rle), "chr2": 1000})
    values = dense(written_records(rle), len(rle), fill=0).astype(np.float64)
    finest = bigwig_info(path)["zoom_levels"][0]
    # Regions too narrow for any level are exact; so are regions made of whole bins
    # (a bin starts at the first record after the previous bin: the first record starts at 0
    # only when the first run is not 0, so regions start at the first bin's start).
    first = int(np.flatnonzero(values)[0])
    regions = [("chr1", 7, 7 + finest), ("chr1", 100, 101), ("chr1", 5, 5)]
    regions += [("chr1", first, first + 2 * finest), ("chr2", 0, 500), ("chrZ", 0, 10)]
    table = zoom_stats(path, regions, ["mean", "max", "min", "sum", "std", "var", "count", "coverage"])
    assert table.column_names[:3] == ["chrom", "start", "end"]
    for row, (chrom, start, end) in zip(table.to_pylist(), regions):
        part = values[start:end] if chrom == "chr1" else np.zeros(end - start)
        if end == start:
            assert row["count"] == 0 and math.isnan(row["mean"]) and math.isnan(row["max"])
            continue
        covered = np.count_nonzero(part) / len(part) if chrom == "chr1" else 0.0
        want = {
            "mean": part.mean(),
            "max": part.max(),
            "min": part.min(),
            "sum": part.sum(),
            "std": part.std(),
            "var": part.var(),
            "count": end - start,
            "coverage": covered,
        }
        for name, value in want.items():
            assert row[name] == pytest.approx(value, rel=1e-6, abs=1e-9), (chrom, start, end, name)
    with pytest.raises(ValueError, match="agg: choose among"):
        zoom_stats(path, regions, "median")


# -- bad input and damaged files -----------------------------------------------------------------


@pytest.mark.parametrize(
    "lengths, message",
    [
        ({"chr1": 2**32}, "chromosome chr1 is 4294967296 long; a bigWig file holds lengths from 0 to 4294967295"),
        ({"chr1": 10, "": 5}, 'chromosome names in a bigWig file are non-empty and hold no NUL character, got ""'),
        ({"chr1": 10, "a\0b": 5}, "hold no NUL character"),
    ],
)
def test_writer_refuses_what_the_format_cannot_hold(tmp_path, lengths, message):
    with pytest.raises(ValueError, match=message):
        batch_of({"chr1": Rle([10], [1.0])}).to_bigwig(tmp_path / "t.bw", lengths)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "options, error",
    [
        ({"compression": 10}, ValueError),
        ({"compression": -1}, ValueError),
        ({"zoom_levels": -1}, ValueError),
        ({"compression": True}, TypeError),
        ({"zoom_levels": 1.5}, TypeError),
    ],
)
def test_writer_options_are_checked(tmp_path, options, error):
    with pytest.raises(error):
        batch_of({"chr1": Rle([10], [1.0])}).to_bigwig(tmp_path / "t.bw", **options)


def sample_file(folder, compression=1):
    """A small file with two chromosomes, several blocks and two zoom levels."""
    rng = np.random.default_rng(19)
    path = str(folder / f"sample{compression}.bw")
    batch_of({"chr1": random_track(rng, 3_000), "chr2": random_track(rng, 500)}).to_bigwig(
        path, zoom_levels=2, compression=compression
    )
    return path


def damage(path, folder, name, edit):
    data = bytearray(open(path, "rb").read())
    edited = edit(data, header(path))
    data = data if edited is None else edited
    out = str(folder / f"{name}.bw")
    with open(out, "wb") as handle:
        handle.write(data)
    return out


def poke(offset, fmt, *values):
    def edit(data, head):
        struct.pack_into(fmt, data, offset(head) if callable(offset) else offset, *values)

    return edit


def branch_to(data, head, child):
    """The data index's root (a leaf) made a branch whose first child lies at `child`."""
    node = head["index"] + 48
    struct.pack_into("<BBH", data, node, 0, 0, 1)
    struct.pack_into("<Q", data, node + 4 + 16, child if child is not None else node)


def cut(at):
    return lambda data, head: data[: at(head)]


def first_leaf(head):
    return head["index"] + 48 + 4  # the root is the only leaf of a small index


DAMAGED = [
    ("empty", cut(lambda h: 0), "is not a bigWig file"),
    ("cut in the magic", cut(lambda h: 3), "is not a bigWig file"),
    ("cut in the header", cut(lambda h: 40), "shorter than the header"),
    ("cut in the zoom headers", cut(lambda h: 80), "the zoom level headers at offset 64"),
    ("cut in the total summary", cut(lambda h: 320), "the total summary"),
    ("cut in the chromosome tree", cut(lambda h: h["chrom_tree"] + 40), "chromosome tree"),
    ("cut in the data", cut(lambda h: h["data"] + 100), "past the end of the file"),
    ("cut in the index", cut(lambda h: h["index"] + 100), "past the end of the file"),
    ("wrong magic", poke(0, "<I", 0x12345678), "is not a bigWig file"),
    ("big-endian magic", poke(0, ">I", 0x888FFC26), "unsupported bigWig file: its numbers are big-endian"),
    ("chromosome tree past the end", poke(8, "<Q", 2**40), "the chromosome tree at offset 1099511627776"),
    ("index past the end", poke(24, "<Q", 2**40), "an index at offset 1099511627776"),
    ("summary past the end", poke(44, "<Q", 2**40), "the total summary at offset"),
    ("block past the end", poke(lambda h: first_leaf(h) + 16, "<Q", 2**40), "a block at offset 1099511627776"),
    ("block of absurd size", poke(lambda h: first_leaf(h) + 24, "<Q", 2**33), "more than any block can be"),
    ("bad compressed block", poke(lambda h: h["data"] + 8 + 20, "<Q", 0x0123456789ABCDEF), "does not inflate"),
    ("no chromosome tree", poke(lambda h: h["chrom_tree"], "<I", 1), "no chromosome tree at offset 344"),
    ("no index", poke(lambda h: h["index"], "<I", 1), "no index at offset"),
    ("more chromosomes than the file holds", poke(lambda h: h["chrom_tree"] + 16, "<Q", 2**50), "more than the file"),
    (
        "index child past the end",
        lambda data, head: branch_to(data, head, 2**40),
        "an index node at offset 1099511627776",
    ),
    ("zoom level of reduction 0", poke(64, "<I", 0), "zoom level 0 has a reduction of 0"),
]


@pytest.mark.parametrize("name, edit, message", DAMAGED, ids=[d[0] for d in DAMAGED])
def test_damaged_files_are_value_errors(tmp_path, name, edit, message):
    path = damage(sample_file(tmp_path), tmp_path, name.replace(" ", "-"), edit)
    with pytest.raises(ValueError) as raised:
        bigwig_info(path)
        read_bigwig(path)
    assert str(raised.value).startswith(path) and message in str(raised.value)


UNCOMPRESSED = [
    ("unknown section type", poke(lambda h: h["data"] + 8 + 20, "<B", 9), "holds a section of unknown type 9"),
    ("records that overlap", poke(lambda h: h["data"] + 8 + 24 + 12, "<I", 0), "overlap or are out of order"),
    ("too many records", poke(lambda h: h["data"] + 8 + 22, "<H", 60_000), "too short for its 60000 records"),
    ("record that ends before it starts", poke(lambda h: h["data"] + 8 + 24 + 12 + 4, "<I", 0), "before its start"),
    ("index that loops", lambda data, head: branch_to(data, head, None), "reaches the node at offset"),
]


@pytest.mark.parametrize("name, edit, message", UNCOMPRESSED, ids=[d[0] for d in UNCOMPRESSED])
def test_damaged_sections_are_value_errors(tmp_path, name, edit, message):
    path = damage(sample_file(tmp_path, compression=0), tmp_path, name.replace(" ", "-"), edit)
    with pytest.raises(ValueError) as raised:
        read_bigwig(path)
    assert str(raised.value).startswith(path) and message in str(raised.value)


def test_damaged_zoom_levels_fail_zoom_stats_only(tmp_path):
    path = sample_file(tmp_path)
    zoom_index = header(path)["zooms"][0][2]
    broken = damage(path, tmp_path, "zoom", lambda data, head: data[: zoom_index + 60])
    assert read_bigwig(broken).keys.to_pylist() == read_bigwig(path).keys.to_pylist()
    with pytest.raises(ValueError, match="past the end of the file"):
        zoom_stats(broken, [("chr1", 0, 100_000)])


# Truncations every 17 bytes and a thousand altered files, in a child process so that a crash is a
# failure of this test rather than the end of the run: each call returns or raises ValueError.
FUZZ = textwrap.dedent("""
    import random, sys
    import velkar
    source, scratch = sys.argv[1], sys.argv[2]
    data = open(source, "rb").read()
    calls = (velkar.bigwig_info, velkar.read_bigwig, lambda p: velkar.read_bigwig(p, [("chr1", 50, 900)]),
             lambda p: velkar.zoom_stats(p, [("chr1", 0, 60_000), ("chr2", 10, 20)], ["mean", "max"]))
    def check(content):
        with open(scratch, "wb") as out:
            out.write(content)
        for call in calls:
            try:
                call(scratch)
            except ValueError as error:
                assert str(error).startswith(scratch), error
    for size in range(0, len(data), 17):
        check(data[:size])
    rng = random.Random(1)
    for _ in range(1000):
        altered = bytearray(data)
        for _ in range(rng.randint(1, 4)):
            at = rng.randrange(len(altered)) if rng.random() < 0.5 else rng.randrange(min(len(altered), 400))
            altered[at] = rng.randrange(256)
        check(bytes(altered))
    print("ok")
""")


def test_truncated_and_altered_files_never_crash(tmp_path):
    path = sample_file(tmp_path)
    done = subprocess.run(
        [sys.executable, "-c", FUZZ, path, str(tmp_path / "scratch.bw")],
        capture_output=True,
        text=True,
        timeout=600,
        env=ENV,
    )
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr[-3000:]


# -- a full disk ---------------------------------------------------------------------------------


def test_write_to_a_full_device_is_an_oserror():
    from velkar.bigwig import write_bigwig

    with pytest.raises(OSError) as raised:
        write_bigwig(batch_of({"chr1": Rle([10], [1.0])}), "/dev/full")
    assert raised.value.errno == errno.ENOSPC and raised.value.filename == "/dev/full"


# Runs as root in its own user and mount namespaces, on a 64 KiB tmpfs mounted there.
FULL_DISK = textwrap.dedent("""
    import errno, os, subprocess, sys
    import numpy as np, pyarrow as pa
    import velkar
    folder = sys.argv[1]
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder], check=True)
    rng = np.random.default_rng(1)
    rle = velkar.Rle(rng.integers(1, 60, 100_000), pa.array(rng.random(100_000).astype(np.float32)))
    batch = velkar.RleBatch.from_rles({"chrom": ["chr1"]}, [rle])
    target = os.path.join(folder, "out.bw")
    try:
        batch.to_bigwig(target)
    except OSError as error:
        assert error.errno == errno.ENOSPC and error.filename == target, error
        assert os.listdir(folder) == [], os.listdir(folder)
        print("ok")
""")


def test_full_disk_is_an_oserror_and_leaves_no_file(tmp_path):
    unshare = shutil.which("unshare")
    probe = unshare and subprocess.run(
        [unshare, "--user", "--map-root-user", "--mount", "mount", "-t", "tmpfs", "tmpfs", str(tmp_path)],
        capture_output=True,
    )
    if not probe or probe.returncode != 0:
        pytest.skip("cannot mount a small tmpfs here (needs user and mount namespaces)")
    done = subprocess.run(
        [unshare, "--user", "--map-root-user", "--mount", sys.executable, "-c", FULL_DISK, str(tmp_path)],
        capture_output=True,
        text=True,
        timeout=300,
        env=ENV,
    )
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr[-3000:]
