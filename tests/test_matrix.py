"""Signal matrices around regions against a dense numpy oracle, their computeMatrix file
format and Arrow forms, and deepTools' computeMatrix when it is installed."""

import doctest
import gzip
import json
import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pyarrow as pa
import pytest
from hypothesis import given
from hypothesis import strategies as st

import velkar
from velkar import Rle, RleBatch

LENGTHS = {"chr1": 40, "chr2": 25}


def dense_matrix(tracks, regions, layout, agg, missing):
    """Every bin of every region from the expanded positions: tracks are {chrom: list of
    values or None}; positions outside a chromosome, or on one a track lacks, hold nothing."""
    mode, up, down, body, u5, u3, size = (
        layout.get(name, default)
        for name, default in (
            ("mode", "scale-regions"),
            ("upstream", 0),
            ("downstream", 0),
            ("body_length", 1000),
            ("unscaled_5prime", 0),
            ("unscaled_3prime", 0),
            ("bin_size", 10),
        )
    )
    point = layout.get("reference_point", "TSS")
    rows = []
    for chrom, start, end, strand in regions:
        minus = strand == "-"
        left, right = (down, up) if minus else (up, down)
        if mode == "reference-point":
            anchor = {"TSS": end if minus else start, "TES": start if minus else end}.get(
                point, start + (end - start) // 2
            )
            zones = [(anchor - left, left, left // size), (anchor, right, right // size)]
            skip = False
        else:
            u_left, u_right = (u3, u5) if minus else (u5, u3)
            length = end - start - u_left - u_right
            skip = length < size
            zones = [
                (start - left, left, left // size),
                (start, u_left, u_left // size),
                (start + u_left, length, body // size),
                (end - u_right, u_right, u_right // size),
                (end, right, right // size),
            ]
        bins = []
        for first, length, n in zones:
            for i in range(n):
                lo, hi = first + i * length // n, first + (i + 1) * length // n
                bins.append((lo, max(hi, lo + 1)))
        row = []
        for track in tracks:
            values = []
            for lo, hi in bins:
                dense = track.get(chrom, [])
                present = [dense[p] if 0 <= p < len(dense) else None for p in range(lo, hi)]
                if missing == "zero":
                    present = [0.0 if v is None else v for v in present]
                present = [v for v in present if v is not None]
                if skip:
                    values.append(0.0 if missing == "zero" else math.nan)
                elif present:
                    values.append(
                        float(
                            {"mean": np.mean, "max": np.max, "min": np.min, "sum": np.sum, "median": np.median}[agg](
                                present
                            )
                        )
                    )
                else:
                    values.append(math.nan)
            row.extend(values[::-1] if minus else values)
        rows.append(row)
    per_track = (up + down + (0 if mode == "reference-point" else body + u5 + u3)) // size
    return np.array(rows, dtype=np.float64).reshape(len(regions), per_track * len(tracks))


def batch_of(track):
    """An RleBatch of Float64 from {chrom: dense values or None}, one run per position."""
    chroms = list(track)
    rles = [Rle([1] * len(track[c]), pa.array(track[c], pa.float64())) for c in chroms]
    return RleBatch.from_rles({"chrom": chroms}, rles)


@st.composite
def dense_tracks(draw):
    values = st.one_of(st.none(), st.integers(min_value=-4, max_value=9).map(float))
    track = {}
    for chrom, length in LENGTHS.items():
        if draw(st.booleans()) or chrom == "chr1":
            n = draw(st.integers(min_value=1, max_value=length))
            # Runs of a few positions, so that bins cross run boundaries.
            runs = draw(st.lists(st.tuples(st.integers(1, 6), values), min_size=1, max_size=n))
            track[chrom] = [v for width, v in runs for _ in range(width)][:length]
    return track


@st.composite
def region_lists(draw):
    regions = []
    for _ in range(draw(st.integers(min_value=0, max_value=8))):
        chrom = draw(st.sampled_from(["chr1", "chr2", "chrX"]))
        # Starts near both ends of the chromosomes, and past them.
        start = draw(st.integers(min_value=0, max_value=45))
        end = start + draw(st.integers(min_value=0, max_value=30))
        regions.append((chrom, start, end, draw(st.sampled_from(["+", "-", "."]))))
    return regions


LAYOUTS = [
    {"mode": "scale-regions", "body_length": 5, "bin_size": 1},
    {"mode": "scale-regions", "upstream": 6, "downstream": 4, "body_length": 6, "bin_size": 2},
    {
        "mode": "scale-regions",
        "upstream": 3,
        "unscaled_5prime": 3,
        "unscaled_3prime": 6,
        "body_length": 9,
        "bin_size": 3,
    },
    {"mode": "scale-regions", "downstream": 10, "body_length": 20, "bin_size": 5},
    {"mode": "reference-point", "reference_point": "TSS", "upstream": 6, "downstream": 9, "bin_size": 3},
    {"mode": "reference-point", "reference_point": "TES", "upstream": 4, "downstream": 0, "bin_size": 2},
    {"mode": "reference-point", "reference_point": "center", "upstream": 5, "downstream": 5, "bin_size": 1},
]


@pytest.mark.parametrize("layout", LAYOUTS, ids=lambda layout: "-".join(f"{k}={v}" for k, v in layout.items()))
@given(
    tracks=st.lists(dense_tracks(), min_size=1, max_size=2),
    regions=region_lists(),
    agg=st.sampled_from(["mean", "max", "min", "sum", "median"]),
    missing=st.sampled_from(["nan", "zero"]),
)
def test_matrix_is_the_dense_bins_of_every_region(layout, tracks, regions, agg, missing):
    table = {
        "chrom": [r[0] for r in regions],
        "start": pa.array([r[1] for r in regions], pa.int64()),
        "end": pa.array([r[2] for r in regions], pa.int64()),
        "strand": pa.array([r[3] for r in regions], pa.string()),
    }
    m = velkar.matrix([batch_of(t) for t in tracks], table, agg=agg, missing=missing, **layout)
    expected = dense_matrix(tracks, regions, layout, agg, missing)
    assert m.values.shape == expected.shape and m.values.dtype == np.float64
    np.testing.assert_allclose(m.values, expected, equal_nan=True, rtol=1e-12)
    assert m.regions.column("chrom").to_pylist() == table["chrom"]


def test_groups_sorting_and_zero_rows():
    track = batch_of({"chr1": [0.0] * 10 + [1.0] * 10 + [5.0] * 10 + [None] * 10})
    regions = {
        "up": {"chrom": ["chr1"] * 3, "start": [0, 10, 20], "end": [10, 20, 30]},
        "down": {"chrom": ["chr1"] * 2, "start": [30, 15], "end": [40, 25]},
    }
    m = velkar.matrix({"signal": track}, regions, body_length=2, bin_size=1, sort="mean", skip_zeros=True)
    # Zero and NaN rows dropped, each group sorted by its rows' means, largest first.
    assert m.group_names == ["up", "down"] and m.track_names == ["signal"]
    assert m.group_boundaries == [0, 2, 3]
    assert m.regions.column("start").to_pylist() == [20, 10, 15]
    np.testing.assert_array_equal(m.values, [[5, 5], [1, 1], [1, 5]])
    assert [name for name, *_ in m.groups()] == ["up", "down"]
    kept = velkar.matrix(track, regions["down"], body_length=2, bin_size=1, sort="max")
    assert kept.regions.column("start").to_pylist() == [15, 30]  # the all-NaN row sorts last


@pytest.mark.parametrize(
    ("kwargs", "error", "message"),
    [
        ({"mode": "scaled"}, ValueError, "mode must be"),
        ({"reference_point": "TSS5"}, ValueError, "reference_point must be"),
        ({"bin_size": 0}, ValueError, "bin_size must be positive"),
        ({"bin_size": 3}, ValueError, r"body_length \(1000\) must be a multiple of bin_size \(3\)"),
        ({"upstream": 15}, ValueError, r"upstream \(15\) must be a multiple"),
        ({"upstream": -10}, ValueError, "upstream must not be negative"),
        ({"upstream": 1.5}, TypeError, "upstream must be an integer"),
        ({"mode": "reference-point"}, ValueError, "needs upstream or downstream"),
        ({"mode": "reference-point", "upstream": 10, "unscaled_5prime": 10}, ValueError, "scale-regions' only"),
        ({"agg": "std"}, ValueError, "agg must be one of"),
        ({"missing": "drop"}, ValueError, "missing must be"),
        ({"sort": "descend"}, ValueError, "sort must be"),
    ],
)
def test_matrix_refuses_bad_layouts(kwargs, error, message):
    with pytest.raises(error, match=message):
        velkar.matrix(batch_of({"chr1": [1.0]}), {"chrom": ["chr1"], "start": [0], "end": [1]}, **kwargs)


@pytest.mark.parametrize(
    ("regions", "error", "message"),
    [
        ({"chrom": ["chr1"], "start": [5], "end": [4]}, ValueError, "region 0 is not a valid interval"),
        ({"chrom": ["chr1"], "start": [-1], "end": [4]}, ValueError, "region 0 is not a valid interval"),
        ({"chrom": ["chr1"], "start": [0.5], "end": [4]}, TypeError, "region starts must be integers"),
        ({"chrom": ["chr1"], "start": [0], "end": [4], "strand": ["x"]}, ValueError, "strands must be"),
        ({"chrom": ["chr1"], "end": [4]}, ValueError, "no start column"),
    ],
)
def test_matrix_refuses_bad_regions(regions, error, message):
    with pytest.raises(error, match=message):
        velkar.matrix(batch_of({"chr1": [1.0]}), regions, body_length=10, bin_size=1)


@pytest.mark.parametrize(
    ("tracks", "regions", "message"), [([], "one", "at least one track"), ("one", [], "at least one group")]
)
def test_matrix_needs_tracks_and_regions(tracks, regions, message):
    one = {"chrom": ["chr1"], "start": [0], "end": [1]}
    with pytest.raises(ValueError, match=message):
        velkar.matrix(batch_of({"chr1": [1.0]}) if tracks == "one" else tracks, one if regions == "one" else regions)


def test_engine_rows_refuse_what_would_overflow_or_overrun():
    batch = batch_of({"chr1": [1.0, 2.0]})
    out = np.zeros((1, 2))
    args = dict(mode="scale-regions", reference_point="TSS", upstream=0, downstream=0, unscaled_5prime=0)
    args.update(unscaled_3prime=0, bin_size=1, body_bins=3, widen_empty_bins=False, skip_short_bodies=False)
    with pytest.raises(ValueError, match="too few for 3 bins"):
        batch._matrix_rows(["chr1"], [0], [2], np.zeros(1, np.uint8), out, 0, agg="mean", missing_as_zero=False, **args)
    args["body_bins"] = 2
    with pytest.raises(ValueError, match="past 2\\*\\*61"):
        batch._matrix_rows(
            ["chr1"], [0], [2**62], np.zeros(1, np.uint8), out, 0, agg="mean", missing_as_zero=False, **args
        )
    with pytest.raises(ValueError, match="upstream must be a non-negative multiple"):
        args["upstream"] = 2**62
        batch._matrix_rows(["chr1"], [0], [2], np.zeros(1, np.uint8), out, 0, agg="mean", missing_as_zero=False, **args)
    np.testing.assert_array_equal(out, 0)  # nothing written by a refused call


def test_tracks_of_other_types_and_keys():
    # Integer and Boolean values, a chromosome key of another name, a (chrom, strand) batch.
    ints = velkar.coverage_by_key(
        {"Chromosome": ["chr1"] * 2}, [0, 2], [4, 6], lengths={"Chromosome": ["chr1"], "length": [8]}
    )
    regions = {"chrom": ["chr1"], "start": [0], "end": [8], "strand": ["+"]}
    np.testing.assert_array_equal(
        velkar.matrix(ints, regions, body_length=4, bin_size=1, agg="sum").values, [[2, 4, 2, 0]]
    )
    flags = ints > 1
    np.testing.assert_array_equal(
        velkar.matrix(flags, regions, body_length=4, bin_size=1, agg="max").values, [[0, 1, 0, 0]]
    )
    stranded = velkar.coverage_by_key({"chrom": ["chr1", "chr1"], "strand": ["+", "-"]}, [0, 4], [4, 8])
    m = velkar.matrix(
        stranded,
        {"chrom": ["chr1", "chr1"], "start": [0, 0], "end": [8, 8], "strand": ["+", "-"]},
        body_length=2,
        bin_size=1,
    )
    np.testing.assert_array_equal(m.values, [[1, math.nan], [1, 0]])


def small_matrix(**kwargs):
    track = batch_of({"chr1": [0.5, 1.25, None, 3.0] * 10, "chr2": [2.0] * 20})
    regions = {
        "genes": {
            "chrom": ["chr1", "chr2"],
            "start": [4, 2],
            "end": [24, 12],
            "strand": ["+", "-"],
            "name": ["a", "b"],
        },
        "peaks": {"chrom": ["chr1"], "start": [10], "end": [20]},
    }
    return velkar.matrix({"one": track, "two": track * 2.0}, regions, **kwargs)


@pytest.mark.parametrize(
    "kwargs",
    [
        {"upstream": 4, "downstream": 2, "body_length": 6, "unscaled_5prime": 2, "bin_size": 2},
        {
            "mode": "reference-point",
            "reference_point": "center",
            "upstream": 3,
            "downstream": 6,
            "bin_size": 3,
            "missing": "zero",
        },
    ],
)
def test_computematrix_format_round_trip(tmp_path, kwargs):
    m = small_matrix(**kwargs)
    path = tmp_path / "matrix.gz"
    m.save(path)
    with gzip.open(path, "rt") as text:
        header = json.loads(text.readline()[1:])
        first = text.readline().rstrip("\n").split("\t")
    assert header["sample_labels"] == ["one", "two"] and header["group_labels"] == ["genes", "peaks"]
    assert header["sample_boundaries"] == [0, m.bins, 2 * m.bins] and header["group_boundaries"] == [0, 2, 3]
    assert header["bin size"] == [m.parameters["bin_size"]] * 2
    assert first[:6] == ["chr1", "4", "24", "a", ".", "+"] and len(first) == 6 + 2 * m.bins
    back = velkar.read_matrix(path)
    np.testing.assert_allclose(back.values, m.values, equal_nan=True, atol=1e-6)
    assert back.regions.to_pylist() == m.regions.to_pylist()
    assert (back.group_names, back.group_boundaries, back.track_names) == (
        m.group_names,
        m.group_boundaries,
        m.track_names,
    )
    assert back.parameters == m.parameters
    # The Parquet form keeps the values exactly.
    m.to_parquet(tmp_path / "matrix.parquet")
    parquet = velkar.read_matrix(tmp_path / "matrix.parquet")
    np.testing.assert_array_equal(parquet.values, m.values)
    assert parquet.parameters == m.parameters and parquet.regions.equals(m.regions)
    table = m.to_arrow()
    assert table.column_names == ["chrom", "start", "end", "name", "score", "strand", "group", "one", "two"]
    assert table.column("group").to_pylist() == ["genes", "genes", "peaks"]


@pytest.mark.parametrize(
    ("content", "message"),
    [
        (b"not gzip", "not a gzipped matrix file"),
        (gzip.compress(b"chr1\t0\t1\n"), "'@' header"),
        (gzip.compress(b"@{}\n"), "not computeMatrix's"),
    ],
)
def test_read_matrix_refuses_other_files(tmp_path, content, message):
    path = tmp_path / "m.gz"
    path.write_bytes(content)
    with pytest.raises(ValueError, match=message):
        velkar.read_matrix(path)


def test_bigwig_tracks_read_only_what_regions_reach(tmp_path):
    # Positions without a record are missing, not 0; with missing="zero" they are 0.
    batch = velkar.coverage_by_key({"chrom": ["chr1"]}, [10], [20], lengths={"chr1": 100})
    path = tmp_path / "signal.bw"
    batch.to_bigwig(path)
    regions = {"chrom": ["chr1", "chrX"], "start": [15, 0], "end": [25, 10]}
    m = velkar.matrix(path, regions, body_length=2, bin_size=1)
    assert m.track_names == ["signal"]
    np.testing.assert_array_equal(m.values, [[1, math.nan], [math.nan, math.nan]])
    zeros = velkar.matrix(path, regions, body_length=2, bin_size=1, missing="zero").values
    np.testing.assert_array_equal(zeros, [[1, 0], [0, 0]])
    assert not np.signbit(zeros).any()


# deepTools' command, beside this interpreter (a virtual environment's) or on the PATH.
COMPUTE_MATRIX = shutil.which("computeMatrix", path=os.path.dirname(sys.executable)) or shutil.which("computeMatrix")


@pytest.mark.skipif(COMPUTE_MATRIX is None, reason="deepTools is not installed")
@pytest.mark.parametrize(
    ("command", "kwargs"),
    [
        (
            ["scale-regions", "-b", "200", "-a", "100", "-m", "500", "--unscaled5prime", "50"],
            {"upstream": 200, "downstream": 100, "body_length": 500, "unscaled_5prime": 50},
        ),
        (
            ["reference-point", "--referencePoint", "TES", "-b", "300", "-a", "200"],
            {"mode": "reference-point", "reference_point": "TES", "upstream": 300, "downstream": 200},
        ),
        (
            ["reference-point", "--referencePoint", "center", "-b", "100", "-a", "100", "--missingDataAsZero"],
            {
                "mode": "reference-point",
                "reference_point": "center",
                "upstream": 100,
                "downstream": 100,
                "missing": "zero",
            },
        ),
    ],
)
def test_deeptools_computematrix_gives_the_same_values(tmp_path, command, kwargs):
    rng = np.random.default_rng(7)
    starts = np.sort(rng.integers(0, 40_000, 300))
    batch = velkar.coverage_by_key(
        {"chrom": ["chr1"] * 300}, starts, starts + rng.integers(20, 400, 300), lengths={"chr1": 50_000}
    )
    signal = tmp_path / "signal.bw"
    batch.to_bigwig(signal)
    region_starts = np.sort(rng.integers(0, 49_000, 60))
    lengths = rng.integers(60, 3_000, 60)
    strands = rng.choice(["+", "-"], 60)
    bed = tmp_path / "regions.bed"
    bed.write_text(
        "".join(
            f"chr1\t{s}\t{min(s + n, 50_000)}\tr{i}\t0\t{st}\n"
            for i, (s, n, st) in enumerate(zip(region_starts, lengths, strands))
        )
    )
    out = tmp_path / "deeptools.gz"
    subprocess.run(
        [
            COMPUTE_MATRIX,
            *command,
            "-S",
            str(signal),
            "-R",
            str(bed),
            "-bs",
            "10",
            "-o",
            str(out),
            "-p",
            "1",
            "--quiet",
        ],
        check=True,
    )
    theirs = velkar.read_matrix(out)
    ours = velkar.matrix(signal, bed, bin_size=10, **kwargs)

    # computeMatrix orders regions its own way: compare region by region.
    def by_region(m):
        keys = zip(
            m.regions.column("start").to_pylist(),
            m.regions.column("end").to_pylist(),
            m.regions.column("strand").to_pylist(),
        )
        return dict(zip(keys, m.values))

    mine = by_region(ours)
    for key, row in by_region(theirs).items():
        np.testing.assert_allclose(mine[key], row, atol=1e-5, equal_nan=True, err_msg=str(key))


@pytest.mark.skipif(COMPUTE_MATRIX is None, reason="deepTools is not installed")
@pytest.mark.parametrize("program", ["plotHeatmap", "plotProfile"])
def test_deeptools_plots_read_saved_matrices(tmp_path, program):
    path = tmp_path / "matrix.gz"
    small_matrix(upstream=4, downstream=2, body_length=6, bin_size=2).save(path)
    command = os.path.join(os.path.dirname(COMPUTE_MATRIX), program)
    subprocess.run([command, "-m", str(path), "-o", str(tmp_path / "plot.png")], check=True, capture_output=True)
    assert (tmp_path / "plot.png").stat().st_size > 0


def test_docstring_examples_run():
    import velkar.matrices

    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for test in doctest.DocTestFinder().find(velkar.matrices, "velkar.matrices", globs={"velkar": velkar}):
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
