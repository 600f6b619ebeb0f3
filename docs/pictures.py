"""A build hook of the documentation site: renders the pictures the pages show (a heatmap
and a profile of a signal matrix) with velkar itself while `mkdocs build` runs, so that
the pictures always show what the current code draws. No picture is kept in the sources.

The data are made up here: a million reads over a 5 Mb chromosome, 300 genes of which
two in three carry a peak of reads at their start, as a histone mark's signal would.
"""

import io

import numpy as np
from mkdocs.structure.files import File


def example_matrix():
    """The matrix the pages draw: the code the matrices page shows, on made-up data."""
    import velkar

    rng = np.random.default_rng(1)
    length, n = 5_000_000, 300
    tss = np.sort(rng.choice(np.arange(20_000, length - 20_000, 50), n, replace=False))
    strand = rng.choice(["+", "-"], n)
    gene_length = rng.integers(2_000, 15_000, n)
    start = np.where(strand == "+", tss, tss - gene_length)
    active = rng.random(n) < 2 / 3
    reads = [rng.integers(0, length - 200, 100 * n)]
    for k in np.flatnonzero(active):
        reads.append(tss[k] + rng.normal(0, 300, rng.integers(50, 400)).astype(np.int64))
        reads.append(rng.integers(start[k], start[k] + gene_length[k], 60))
    reads = np.clip(np.concatenate(reads), 0, length - 200)
    chip = velkar.coverage_by_key({"chrom": ["chr1"] * len(reads)}, reads, reads + 150, lengths={"chr1": length})
    background = rng.integers(0, length - 200, len(reads))
    control = velkar.coverage_by_key(
        {"chrom": ["chr1"] * len(reads)}, background, background + 150, lengths={"chr1": length}
    )
    genes = {"chrom": ["chr1"] * n, "start": start, "end": start + gene_length, "strand": strand}
    groups = {
        "active": {name: np.asarray(column)[active] for name, column in genes.items()},
        "silent": {name: np.asarray(column)[~active] for name, column in genes.items()},
    }
    return velkar.matrix(
        {"H3K4me3": chip, "input": control}, groups, upstream=2000, downstream=2000, body_length=5000,
        bin_size=100, sort="mean",
    )  # fmt: skip


def png(figure):
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=110)
    return buffer.getvalue()


def on_files(files, config):
    """Adds pictures/heatmap.png and pictures/profile.png to the site's files."""
    import matplotlib

    matplotlib.use("Agg")
    m = example_matrix()
    pictures = {
        "pictures/heatmap.png": png(m.plot_heatmap()),
        "pictures/profile.png": png(m.plot_profile(spread="sem")),
    }
    for path, content in pictures.items():
        files.append(File.generated(config, path, content=content))
    return files
