"""`make demo` runs examples/demo.py: here at a small size, so the demo cannot rot."""

import itertools
import os
import pathlib
import subprocess
import sys

import numpy as np

import velkar

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The demo and the commands it starts import the same velkar package as the tests.
ENV = dict(os.environ, PYTHONPATH=str(pathlib.Path(velkar.__file__).resolve().parent.parent))


def test_demo_runs_the_job_and_says_how_to_repeat_it(tmp_path):
    out = tmp_path / "demo"
    result = subprocess.run(
        [sys.executable, str(ROOT / "examples" / "demo.py"), "--reads", "3000", "--out", str(out)],
        env=ENV,
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert result.returncode == 0, result.stderr
    for name in [
        "chip.bed.gz",
        "chip.bw",
        "input.bw",
        "chip.plus.bw",
        "chip.bam.bw",
        "enrichment.bw",
        "peaks.tsv",
        "heatmap.png",
    ]:
        assert f"wrote {name} (" in result.stdout, name
    assert result.stdout.count("$ velkar ") == 9
    assert "bin/velkar coverage" in result.stdout and "bin/activate" in result.stdout

    # The tracks are those of the files the demo made: the ChIP track, from the BED file and
    # from the BAM file, is its reads' coverage per million reads, and the peaks stand out
    # from the control.
    reads = velkar.read_bed(out / "chip.bed.gz")
    sizes = velkar.read_chrom_sizes(out / "genome.sizes")
    expected = velkar.tracks(reads, lengths=sizes) * (1e6 / reads.num_rows)
    peaks = velkar.read_bed(out / "peaks.bed")
    for written, agg in itertools.product(["chip.bw", "chip.bam.bw"], ["mean", "max"]):
        np.testing.assert_allclose(
            velkar.read_bigwig(out / written).slice_agg(peaks["chrom"], peaks["start"], peaks["end"], agg),
            expected.slice_agg(peaks["chrom"], peaks["start"], peaks["end"], agg),
            rtol=1e-6,
            err_msg=f"{written} {agg}",
        )
    rows = [line.split("\t") for line in (out / "peaks.tsv").read_text().splitlines()]
    assert rows[0][-2:] == ["mean", "max"] and len(rows) == peaks.num_rows + 1
    assert np.median([float(row[-2]) for row in rows[1:]]) > 1
