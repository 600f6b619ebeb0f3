"""Pictures of matrices, tracks and correlations (checked on the matplotlib objects), the
sample summary against dense means, and the commands that make them."""

import doctest
import gzip

import numpy as np
import pytest

import velkar
from velkar import Rle, RleBatch
from velkar.cli import main

pytest.importorskip("matplotlib")


def signal():
    chip = RleBatch.from_rles({"chrom": ["chr1", "chr2"]}, [Rle([100, 50, 850], [1.0, 9.0, 2.0]), Rle([600], [3.0])])
    return {"chip": chip, "input": chip * 0.5 + 1.0}


GROUPS = {
    "genes": {
        "chrom": ["chr1", "chr1", "chr2"],
        "start": [100, 400, 50],
        "end": [300, 700, 450],
        "strand": ["+", "-", "+"],
    },
    "peaks": {"chrom": ["chr1"], "start": [120], "end": [160]},
}
LAYOUTS = [
    {"upstream": 100, "downstream": 50, "body_length": 200, "bin_size": 10},
    {"mode": "reference-point", "reference_point": "center", "upstream": 1000, "downstream": 2000, "bin_size": 100},
]


def tick_labels(ax):
    return [t.get_text().strip() for t in ax.get_xticklabels()]


@pytest.mark.parametrize("suffix", ["png", "svg", "pdf"])
@pytest.mark.parametrize("layout", LAYOUTS, ids=["scale-regions", "reference-point"])
def test_profile_and_heatmap_panels_and_labels(tmp_path, suffix, layout):
    m = velkar.matrix(signal(), GROUPS, **layout)
    expected = ["-100 bp", "TSS", "TES", "+50 bp"] if "body_length" in layout else ["-1 kb", "center", "+2 kb"]
    figure = m.plot_profile(tmp_path / f"profile.{suffix}", spread="sem")
    assert (tmp_path / f"profile.{suffix}").stat().st_size > 0
    assert [ax.get_title() for ax in figure.axes] == ["chip", "input"]
    assert tick_labels(figure.axes[0]) == expected and figure.axes[0].get_ylabel() == "mean signal"
    assert [line.get_label() for line in figure.axes[0].get_lines() if not line.get_label().startswith("_")] == [
        "genes",
        "peaks",
    ]
    per_group = m.plot_profile(per_group=True)
    assert [ax.get_title() for ax in per_group.axes] == ["genes", "peaks"]

    figure = m.plot_heatmap(tmp_path / f"heatmap.{suffix}")
    assert (tmp_path / f"heatmap.{suffix}").stat().st_size > 0
    # A profile and a heatmap per track, then the colour bar.
    profiles, heatmaps, bar = figure.axes[0:4:2], figure.axes[1:4:2], figure.axes[4]
    assert [ax.get_title() for ax in profiles] == ["chip", "input"] and len(figure.axes) == 5
    assert [t.get_text() for t in heatmaps[0].get_yticklabels()] == ["genes\n(3)", "peaks\n(1)"]
    assert tick_labels(heatmaps[1]) == expected and bar.get_ylabel() == "mean signal"
    image = heatmaps[0].get_images()[0]
    assert image.get_array().shape == (4, m.bins)
    assert len(m.plot_heatmap(profile=False).axes) == 3


def test_heatmap_colours_are_capped_at_a_percentile():
    values = np.arange(1000.0).reshape(100, 10)
    values[0, 0] = 1e9  # one outlier
    m = velkar.Matrix(
        values,
        None,
        [0, 100],
        ["regions"],
        ["t"],
        {
            "mode": "reference-point",
            "reference_point": "TSS",
            "upstream": 50,
            "downstream": 50,
            "bin_size": 10,
            "agg": "mean",
        },
    )
    image = m.plot_heatmap(profile=False).axes[0].get_images()[0]
    assert image.norm.vmin == 0 and image.norm.vmax == pytest.approx(np.percentile(values, 99))
    image = m.plot_heatmap(profile=False, vmin=5, vmax=50).axes[0].get_images()[0]
    assert (image.norm.vmin, image.norm.vmax) == (5, 50)
    with pytest.raises(ValueError, match="percentile must be"):
        m.plot_heatmap(percentile=0)


@pytest.mark.parametrize("suffix", ["png", "svg", "pdf"])
def test_tracks_over_a_region(tmp_path, suffix, monkeypatch):
    tracks = signal()
    path = tmp_path / f"tracks.{suffix}"
    figure = velkar.plot_tracks(
        tracks, "chr1:50-950", regions={"genes": GROUPS["genes"], "peaks": GROUPS["peaks"]}, path=path
    )
    assert path.stat().st_size > 0
    signal_axes, genes, peaks = figure.axes[:2], figure.axes[2], figure.axes[3]
    assert [ax.texts[0].get_text() for ax in signal_axes] == ["chip", "input"]
    assert genes.get_ylabel() == "genes" and len(genes.patches) == 2 and len(peaks.patches) == 1
    assert figure.axes[-1].get_xlabel() == "chr1 (900 bp)" and figure.axes[-1].get_xlim() == (50, 950)
    # The bars are the bins' means: 1 up to 100, 9 to 150, 2 after.
    heights = signal_axes[0].patches[0].get_path().vertices[:, 1]
    assert set(np.round(heights, 6)) <= {0.0, 1.0, 9.0, 2.0}
    with pytest.raises(ValueError, match="region must be"):
        velkar.plot_tracks(tracks, "chr1:50")


def test_summary_is_the_dense_means_and_their_correlation(tmp_path):
    rng = np.random.default_rng(3)
    dense = {name: rng.integers(0, 5, 1000).astype(float) for name in "abc"}
    for values in dense.values():
        values[:300] = 0  # a bin of zeros in every track
    tracks = {
        name: RleBatch.from_rles({"chrom": ["chr1"]}, [Rle([1] * 1000, values)]) for name, values in dense.items()
    }
    s = velkar.summary(tracks, bins=300)
    assert s.regions.column("end").to_pylist() == [300, 600, 900, 1000] and s.track_names == ["a", "b", "c"]
    edges = [0, 300, 600, 900, 1000]
    expected = np.array([[dense[n][lo:hi].mean() for n in "abc"] for lo, hi in zip(edges, edges[1:])])
    np.testing.assert_allclose(s.values, expected)
    np.testing.assert_allclose(s.correlation(), np.corrcoef(expected, rowvar=False))
    ranks = np.argsort(np.argsort(expected, axis=0), axis=0)  # no ties among these means
    np.testing.assert_allclose(s.correlation("spearman"), np.corrcoef(ranks, rowvar=False))
    np.testing.assert_allclose(s.correlation(skip_zeros=True), np.corrcoef(expected[1:], rowvar=False))
    by_region = velkar.summary(
        list(tracks.values()), regions={"chrom": ["chr1", "chrX"], "start": [10, 0], "end": [20, 5]}
    )
    np.testing.assert_allclose(by_region.values, [[dense[n][10:20].mean() for n in "abc"], [np.nan] * 3])
    figure = s.plot_correlation(tmp_path / "correlation.png", method="spearman")
    heatmap = figure.axes[0]
    assert sorted(t.get_text() for t in heatmap.get_xticklabels()) == ["a", "b", "c"]
    assert len(heatmap.texts) == 9 and "Spearman correlation of 4 bins" == heatmap.get_title()
    with pytest.raises(ValueError, match="method must be"):
        s.correlation("kendall")


def test_commands_make_matrices_and_pictures(tmp_path, capsys):
    tracks = signal()
    for name, batch in tracks.items():
        batch.with_lengths({"chr1": 1000, "chr2": 600}).to_bigwig(tmp_path / f"{name}.bw")
    bed = tmp_path / "genes.bed"
    bed.write_text("chr1\t100\t300\tg1\t0\t+\nchr1\t400\t700\tg2\t0\t-\n")
    out = tmp_path / "m.gz"
    argv = ["matrix", str(tmp_path / "chip.bw"), str(tmp_path / "input.bw"), "-R", str(bed), "-o", str(out)]
    assert main([*argv, "-b", "100", "-a", "50", "-m", "200", "--sort", "max", "-q"]) == 0
    m = velkar.read_matrix(out)
    assert m.track_names == ["chip", "input"] and m.group_names == ["genes"] and m.bins == 35
    expected = velkar.matrix(
        [tmp_path / "chip.bw", tmp_path / "input.bw"], bed, upstream=100, downstream=50, body_length=200, sort="max"
    )
    np.testing.assert_allclose(m.values, expected.values, atol=1e-6)
    with gzip.open(out, "rt") as text:
        assert text.readline().startswith('@{"upstream":[100,100]')
    assert main(["plot-profile", str(out), "-o", str(tmp_path / "p.svg"), "--spread", "std"]) == 0
    assert main(["plot-heatmap", str(out), "-o", str(tmp_path / "h.png"), "--sort", "mean", "--vmax", "5"]) == 0
    summary = ["summary", str(tmp_path / "chip.bw"), str(tmp_path / "input.bw"), "--bin-size", "100"]
    assert main([*summary, "-o", str(tmp_path / "s.tsv"), "--plot", str(tmp_path / "c.pdf")]) == 0
    assert capsys.readouterr().out.splitlines()[1].startswith("chip\t1.0000\t1.0000")
    assert (tmp_path / "s.tsv").read_text().splitlines()[0] == "chrom\tstart\tend\tchip\tinput"
    assert all((tmp_path / name).stat().st_size for name in ("p.svg", "h.png", "c.pdf"))
    assert main(["matrix", str(tmp_path / "chip.bw"), "-R", str(bed), "-o", str(out), "--bin-size", "3"]) == 1
    assert "body_length (1000) must be a multiple of bin_size (3)" in capsys.readouterr().err


def test_docstring_examples_run():
    import velkar.correlation

    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    for test in doctest.DocTestFinder().find(velkar.correlation, "velkar.correlation", globs={"velkar": velkar}):
        runner.run(test)
    assert runner.summarize(verbose=False).failed == 0
