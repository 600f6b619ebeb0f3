"""The job velkar is for, on a small made-up experiment: reads -> coverage -> bigWig ->
enrichment over a control -> statistics per peak and per gene.

    python examples/demo.py                      # 300,000 reads, files in demo-output/
    python examples/demo.py --reads 20000 --out /tmp/demo

The data are made on the fly: three human chromosomes at their real lengths, genes, peaks
at some of the genes' starts, ChIP reads piled on the peaks over a uniform background and
control reads spread uniformly, as gzipped BED files, and the ChIP reads again as a BAM
file (with pysam). Every step then runs the `velkar` command, as one would in a shell, and
says what it wrote and how long it took; the last draws a heatmap of the signal around the
genes' starts (with matplotlib).
"""

import argparse
import gzip
import pathlib
import shlex
import subprocess
import sys
import time

import numpy as np

# GRCh38 lengths.
CHROMOSOMES = {"chr19": 58_617_616, "chr21": 46_709_983, "chr22": 50_818_468}
READ_LENGTH = 100


def write_bed(path, chrom, start, end, strand, name):
    """A gzipped BED6 file, sorted by chromosome and start, as aligners' BED files are."""
    order = np.lexsort((start, chrom))
    lines = "".join(
        f"{c}\t{s}\t{e}\t{name}{i}\t0\t{t}\n"
        for i, (c, s, e, t) in enumerate(zip(chrom[order], start[order], end[order], strand[order]))
    )
    path.write_bytes(gzip.compress(lines.encode(), compresslevel=1))


def uniform_positions(rng, n, width):
    """n intervals of `width` placed uniformly over the genome: chromosome names and starts."""
    names = np.array(list(CHROMOSOMES))
    lengths = np.array(list(CHROMOSOMES.values()))
    chrom = rng.choice(len(names), size=n, p=lengths / lengths.sum())
    start = (rng.random(n) * (lengths[chrom] - width)).astype(np.int64)
    return names[chrom], start


def make_data(directory, n_reads, seed=1):
    """Writes genome.sizes, genes.bed, peaks.bed, chip.bed.gz and input.bed.gz."""
    rng = np.random.default_rng(seed)
    (directory / "genome.sizes").write_text("".join(f"{c}\t{n}\n" for c, n in CHROMOSOMES.items()))

    n_genes = 1500
    gene_chrom, gene_start = uniform_positions(rng, n_genes, 100_000)
    gene_end = gene_start + rng.integers(2_000, 100_000, n_genes)
    gene_strand = rng.choice(np.array(["+", "-"]), n_genes)
    order = np.lexsort((gene_start, gene_chrom))
    gene_chrom, gene_start, gene_end, gene_strand = (a[order] for a in (gene_chrom, gene_start, gene_end, gene_strand))
    (directory / "genes.bed").write_text(
        "".join(
            f"{c}\t{s}\t{e}\tgene{i}\t0\t{t}\n"
            for i, (c, s, e, t) in enumerate(zip(gene_chrom, gene_start, gene_end, gene_strand))
        )
    )

    # Peaks centred on the starts (5' ends) of a third of the genes.
    marked = np.sort(rng.choice(n_genes, n_genes // 3, replace=False))
    tss = np.where(gene_strand[marked] == "+", gene_start[marked], gene_end[marked])
    half = rng.integers(250, 1_000, len(marked))
    peak_chrom, peak_start, peak_end = gene_chrom[marked], tss - half, tss + half
    (directory / "peaks.bed").write_text(
        "".join(f"{c}\t{s}\t{e}\tpeak{i}\n" for i, (c, s, e) in enumerate(zip(peak_chrom, peak_start, peak_end)))
    )

    # ChIP: 40% of the reads around the peaks' centres, the rest uniform.
    in_peaks = int(n_reads * 0.4)
    which = rng.integers(0, len(marked), in_peaks)
    centre = (peak_start[which] + peak_end[which]) // 2
    spread = (peak_end[which] - peak_start[which]) // 4
    starts = np.clip(centre + (rng.standard_normal(in_peaks) * spread).astype(np.int64) - READ_LENGTH // 2, 0, None)
    back_chrom, back_start = uniform_positions(rng, n_reads - in_peaks, READ_LENGTH)
    chrom = np.concatenate([peak_chrom[which], back_chrom])
    start = np.concatenate([starts, back_start])
    strand = rng.choice(np.array(["+", "-"]), n_reads)
    write_bed(directory / "chip.bed.gz", chrom, start, start + READ_LENGTH, strand, "chip")

    chrom, start = uniform_positions(rng, n_reads, READ_LENGTH)
    strand = rng.choice(np.array(["+", "-"]), n_reads)
    write_bed(directory / "input.bed.gz", chrom, start, start + READ_LENGTH, strand, "input")
    return ["genome.sizes", "genes.bed", "peaks.bed", "chip.bed.gz", "input.bed.gz"]


def velkar_command():
    """The `velkar` command installed beside this Python, else `python -m velkar`."""
    script = pathlib.Path(sys.executable).with_name("velkar")
    return [str(script)] if script.exists() else [sys.executable, "-m", "velkar"]


def run(directory, line, outputs):
    """Runs one velkar command line in `directory`, timed, and lists the files it wrote."""
    print(f"$ {line}", flush=True)
    began = time.perf_counter()
    subprocess.run(velkar_command() + shlex.split(line)[1:], cwd=directory, check=True)
    seconds = time.perf_counter() - began
    for name in outputs:
        print(f"  wrote {name} ({size(directory / name)})")
    print(f"  {seconds:.2f} s", flush=True)


def size(path):
    n = path.stat().st_size
    return f"{n / 1e6:.1f} MB" if n >= 1e5 else f"{n / 1e3:.1f} kB"


def coverage_steps(directory):
    """Reads to tracks: each sample's coverage, per million reads, as bigWig."""
    for sample in ("chip", "input"):
        run(
            directory,
            f"velkar coverage {sample}.bed.gz -g genome.sizes -o {sample}.bw --normalize cpm",
            [f"{sample}.bw"],
        )
    run(
        directory,
        "velkar coverage chip.bed.gz -g genome.sizes -o chip.bw --strand split",
        ["chip.plus.bw", "chip.minus.bw"],
    )


def alignment_steps(directory):
    """The same ChIP reads as a sorted, indexed BAM file, and its coverage straight from it."""
    try:
        import pysam
    except ImportError:
        print("(pysam is not installed: no BAM steps)")
        return
    import velkar

    began = time.perf_counter()
    reads = velkar.read_bed(directory / "chip.bed.gz", columns=["chrom", "start", "strand"])
    header = "@HD\tVN:1.6\tSO:coordinate\n" + "".join(f"@SQ\tSN:{c}\tLN:{n}\n" for c, n in CHROMOSOMES.items())
    flags = np.where(np.asarray(reads["strand"]) == "-", 16, 0)
    body = "".join(
        f"r{i}\t{flag}\t{chrom}\t{start + 1}\t60\t{READ_LENGTH}M\t*\t0\t0\t*\t*\n"
        for i, (chrom, start, flag) in enumerate(zip(reads["chrom"].to_pylist(), reads["start"].to_pylist(), flags))
    )
    (directory / "chip.sam").write_text(header + body)
    pysam.view("-b", "-o", str(directory / "chip.bam"), str(directory / "chip.sam"), catch_stdout=False)
    pysam.index(str(directory / "chip.bam"))
    (directory / "chip.sam").unlink()
    print(f"made chip.bam from chip.bed.gz ({size(directory / 'chip.bam')}, indexed)")
    print(f"  {time.perf_counter() - began:.2f} s", flush=True)
    run(directory, "velkar coverage chip.bam -o chip.bam.bw --normalize cpm", ["chip.bam.bw"])


def comparison_steps(directory):
    """The ChIP over its control, position by position."""
    run(directory, "velkar compare chip.bw input.bw -o enrichment.bw --op log2ratio", ["enrichment.bw"])


def statistics_steps(directory):
    """One row per region: the enrichment over each peak, the ChIP signal over each gene."""
    run(directory, "velkar stats enrichment.bw peaks.bed --agg mean,max -o peaks.tsv", ["peaks.tsv"])
    run(directory, "velkar stats chip.bw genes.bed --agg mean -o genes.tsv", ["genes.tsv"])
    rows = [line.split("\t") for line in (directory / "peaks.tsv").read_text().splitlines()]
    mean = rows[0].index("mean")
    header, rows = rows[0], sorted(rows[1:], key=lambda row: -float(row[mean]))
    print("  the most enriched peaks (log2 ChIP / input):")
    for row in [header, *rows[:3]]:
        print("   ", "\t".join(row))


def heatmap_steps(directory):
    """The signal around the genes' starts as a matrix (computeMatrix's format), and its heatmap."""
    run(
        directory,
        "velkar matrix chip.bw input.bw -R genes.bed -o genes.matrix.gz --mode reference-point -b 3000 -a 3000 "
        "--bin-size 100 --sort mean --missing-as-zero",
        ["genes.matrix.gz"],
    )
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print("(matplotlib is not installed: no heatmap; pip install matplotlib)")
        return
    run(directory, "velkar plot-heatmap genes.matrix.gz -o heatmap.png", ["heatmap.png"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--reads", type=int, default=300_000, help="reads per sample (default 300,000)")
    parser.add_argument("--out", type=pathlib.Path, default=pathlib.Path("demo-output"), help="output directory")
    args = parser.parse_args()
    import velkar

    print(f"velkar {velkar.__version__}: coverage tracks from reads, in {args.out}/", flush=True)
    args.out.mkdir(parents=True, exist_ok=True)
    began = time.perf_counter()
    made = make_data(args.out, args.reads)
    print(f"made {len(CHROMOSOMES)} chromosomes ({', '.join(CHROMOSOMES)}), {args.reads:,} reads per sample:")
    for name in made:
        print(f"  wrote {name} ({size(args.out / name)})")
    print(f"  {time.perf_counter() - began:.2f} s", flush=True)

    for step in (coverage_steps, alignment_steps, comparison_steps, statistics_steps, heatmap_steps):
        step(args.out)

    venv = pathlib.Path(sys.prefix)
    if venv.is_relative_to(pathlib.Path.cwd()):
        venv = venv.relative_to(pathlib.Path.cwd())
    print(
        f"\nDone in {time.perf_counter() - began:.1f} s. The same on your own files, with the velkar "
        f"command of this environment:\n"
        f"    {venv}/bin/velkar coverage reads.bam -o reads.bw     # BAM, CRAM or SAM: sizes from the header\n"
        f"    {venv}/bin/velkar coverage reads.bed.gz -g hg38.chrom.sizes -o reads.bw\n"
        f"or after `source {venv}/bin/activate`, plain `velkar ...`; `velkar --help` lists the commands."
    )


if __name__ == "__main__":
    main()
