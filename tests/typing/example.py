"""A typed program using every public member of velkar: `mypy --strict` and pyright check it
against the installed package, and the suite runs it."""

import os
import pathlib
import tempfile
from typing import Any

import dask
import dask.dataframe as dd
import numpy as np
import numpy.typing as npt
import pandas
import polars
import pyarrow

import velkar
import velkar.dask
from velkar import Array, Matrix, Rle, RleBatch, Summary, Table


def rle_members(directory: pathlib.Path) -> None:
    rle: Rle = Rle([2, 3], [1.0, 5.0])
    same: Rle = Rle.from_ends([2, 5], [1.0, 5.0])
    dense: Rle = Rle.from_dense([1.0, 1.0, 5.0, 5.0, 5.0])
    assert rle.equals(same) and rle.equals(dense) and rle.is_merged()
    runs: Array = rle.runs
    ends: Array = rle.ends
    starts: Array = rle.starts
    values: Array = rle.values
    dtype: str = rle.dtype + values.type
    count: int = rle.num_runs + len(rle) + len(runs) + len(ends) + len(starts) + len(values)
    positions: list[Any] = rle.to_dense().to_pylist()
    first: Any = rle[0]
    window: Rle = rle[1:4]
    as_float: Rle = rle.cast("Float32")
    table: pyarrow.Table = rle.to_arrow()
    frame: polars.DataFrame = rle.to_polars()
    pandas_frame: pandas.DataFrame = rle.to_pandas()
    array: npt.NDArray[Any] = rle.to_numpy()
    numpy_values: npt.NDArray[Any] = np.asarray(values)
    values_array: npt.NDArray[Any] = values.to_numpy()
    total: int | float = rle.sum()
    mean: float | None = rle.mean()
    spread: float | None = rle.var(ddof=0)
    deviation: float | None = rle.std()
    smallest: int | float | None = rle.min()
    largest: int | float | None = rle.max()
    median: float | None = rle.median()
    quartile: float | None = rle.quantile(0.25)
    means: Array = rle.slice_agg([0, 1], [2, 5], "mean")
    quantiles: Array = rle.slice_agg([0], [5], agg="quantile", q=0.5)
    bins: pyarrow.Table = rle.bin(2, agg="max")
    doubled: Rle = rle.map(lambda v: v, backend="numpy")
    summed: Rle = rle.zip_with(same, lambda a, b: a, fill_self=0.0, merge=False, backend="pyarrow")
    plan: tuple[Array, Array, Array] = rle.plan(same)
    merged: Rle = rle.merge([True], keep="last")
    merge_plan: tuple[Array, Array] = rle.merge_plan([False])
    slices: RleBatch = rle.getitems([0], [3])
    shifted: Rle = rle.shift(1, fill=0.0)
    flipped: Rle = rle.reverse()
    running: list[Rle] = [
        rle.runsum(3),
        rle.runmean(3, endrule="constant"),
        rle.runmax(2),
        rle.runmin(2),
        rle.runmedian(3),
    ]
    filled: Rle = Rle([1, 1], [None, 2.0]).fill_null(0.0)
    true_ranges: tuple[Array, Array] = (rle > 1.0).ranges(min_length=1, max_gap=0)
    arithmetic: Rle = -(rle + 1) * 2 - rle / 3
    logic: Rle = ~((rle >= 1.0) & (rle <= 5.0) | (rle != 2.0))
    ufunc: Rle = np.log2(rle)
    concatenated: Rle = velkar.concat([rle, same])
    segments: tuple[Array, list[Array]] = velkar.plan_many([rle, same])
    zipped: Rle = velkar.zip_many([rle, same], lambda a, b: a, fill=0.0, backend="arrow")
    print(dtype, count, positions, first, window, as_float, table, frame, pandas_frame, array, numpy_values)
    print(values_array)
    print(total, mean, spread, deviation, smallest, largest, median, quartile, means, quantiles, bins)
    print(doubled, summed, plan, merged, merge_plan, slices, shifted, flipped, filled, true_ranges)
    print(arithmetic, logic, ufunc, concatenated, segments, zipped, running)


def batch_members(directory: pathlib.Path) -> None:
    keys = {"chrom": ["chr1", "chr2", "chr1"]}
    covered: Rle = velkar.coverage([0, 1], [2, 4], agg="count", length=5)
    batch: RleBatch = velkar.coverage_by_key(keys, [0, 1, 2], [3, 2, 4], agg="sum", lengths={"chr1": 5, "chr2": 3})
    built: RleBatch = RleBatch.from_rles({"chrom": ["chr1"]}, [covered])
    key_table: Table = batch.keys
    names: list[str] = key_table.column_names
    rows: list[dict[str, Any]] = key_table.to_pylist()
    size: int = key_table.num_rows + len(key_table) + len(batch)
    chroms: Array = key_table["chrom"]
    key_arrow: pyarrow.Table = key_table.to_arrow()
    key_pandas: pandas.DataFrame = key_table.to_pandas()
    key_polars: polars.DataFrame = key_table.to_polars()
    dtype: str = batch.dtype
    one: Rle = batch[0]
    found: Rle | None = batch.get("chr1")
    items: list[tuple[tuple[Any, ...], Rle]] = batch.items()
    table: pyarrow.Table = batch.to_arrow()
    pandas_frame: pandas.DataFrame = batch.to_pandas()
    frame: polars.DataFrame = batch.to_polars()
    reductions: list[Table] = [batch.sum(), batch.mean(), batch.min(), batch.max(), batch.var(), batch.std(ddof=0)]
    windows: Array = batch.slice_agg(["chr1"], [0], [3], "median")
    run_counts: Array = batch.run_counts()
    combined: RleBatch = batch.zip_with(built, lambda a, b: a, how="inner", backend="polars")
    mapped: RleBatch = batch.map(lambda v: v)
    shifted: RleBatch = batch.shift(-1)
    flipped: RleBatch = batch.reverse()
    smoothed: list[RleBatch] = [
        batch.runsum(3),
        batch.runmean(3),
        batch.runmax(3, endrule="constant"),
        batch.runmin(1),
        batch.runmedian(3),
    ]
    stranded = velkar.coverage_by_key({"chrom": ["chr1", "chr1"], "strand": ["+", "-"]}, [0, 1], [2, 3])
    collapsed: RleBatch = stranded.collapse(drop="strand", op="add")
    true_ranges: pyarrow.Table = (batch > 0).ranges(max_gap=1)
    lengths: pyarrow.Table = batch.lengths()
    longer: RleBatch = batch.with_lengths({"chr1": 6, "chr2": 3})
    bins: pyarrow.Table = batch.bin(2)
    regions = {"chrom": ["chr1", "chr2"], "start": [0, 0], "end": [4, 3], "strand": ["+", "-"]}
    matrix: npt.NDArray[np.float64] = batch.profile(regions, bins=2, strand="strand")
    arithmetic: RleBatch = (batch + batch) * 2 - batch / 2
    batch.to_bedgraph(directory / "coverage.bedgraph", skip_zeros=False)
    batch.to_bigwig(os.fspath(directory / "coverage.bw"), lengths={"chr1": 5, "chr2": 3})
    plan: tuple[Array, Array, Array] = velkar.overlap_plan([0, 1], [2, 3])
    plan_table: Table = velkar.overlap_plan_by_key(keys, [0, 1, 2], [3, 2, 4])
    print(names, rows, size, dtype, one, found, items, table, pandas_frame, frame, reductions, windows, run_counts)
    print(combined, mapped, shifted, flipped, collapsed, true_ranges, lengths, longer, bins, arithmetic)
    print(plan, plan_table, matrix, smoothed, velkar.__version__)
    print(chroms, key_arrow, key_pandas, key_polars)


def file_members(directory: pathlib.Path) -> None:
    sizes_path = directory / "genome.sizes"
    sizes_path.write_text("chr1\t10\n")
    bed_path = directory / "peaks.bed"
    bed_path.write_text("chr1\t1\t4\n")
    sizes: pyarrow.Table = velkar.read_chrom_sizes(sizes_path)
    bed: pyarrow.Table = velkar.read_bed(bed_path, columns=["chrom", "start", "end"])
    bins: pyarrow.Table = velkar.bins(sizes, 4)
    tracks: RleBatch = velkar.tracks(bed, agg="count", lengths=sizes)
    tracks.to_bedgraph(directory / "peaks.bedgraph")
    tracks.to_bigwig(directory / "peaks.bw", zoom_levels=2, compression=6)
    from_bedgraph: RleBatch = velkar.read_bedgraph(directory / "peaks.bedgraph", lengths=sizes, fill=None)
    from_bigwig: RleBatch = velkar.read_bigwig(directory / "peaks.bw", fill=0)
    header: dict[str, object] = velkar.bigwig_info(directory / "peaks.bw")
    coarse: pyarrow.Table = velkar.zoom_stats(directory / "peaks.bw", [("chr1", 0, 10)], ["mean", "max"])
    sam_path = directory / "reads.sam"
    sam_path.write_text("@SQ\tSN:chr1\tLN:10\nr1\t16\tchr1\t2\t60\t3M\t*\t0\t0\tAAA\tIII\n")
    reads: RleBatch = velkar.read_alignments(
        sam_path, by=("chrom", "strand"), extend=4, shift=(4, -5), normalize="cpm", bin_size=2, blacklist=bed
    )
    print(bins, from_bedgraph, from_bigwig, header, coarse, reads)


def matrix_members(directory: pathlib.Path) -> None:
    track: RleBatch = velkar.coverage_by_key({"chrom": ["chr1", "chr1"]}, [0, 10], [40, 30], lengths={"chr1": 100})
    genes = {"chrom": ["chr1", "chr1"], "start": [20, 50], "end": [60, 70], "strand": ["+", "-"]}
    m: Matrix = velkar.matrix({"reads": track}, genes, upstream=10, downstream=10, body_length=20, bin_size=10)
    values: npt.NDArray[Any] = m.values
    block: npt.NDArray[Any] = m.track("reads")
    groups: list[tuple[str, int, int]] = m.groups()
    names: list[str] = m.track_names + m.group_names
    bounds: list[int] = m.group_boundaries
    layout: dict[str, Any] = m.parameters
    regions: pyarrow.Table = m.regions
    m.save(directory / "matrix.gz")
    m.to_parquet(directory / "matrix.parquet")
    back: Matrix = velkar.read_matrix(directory / "matrix.gz")
    table: pyarrow.Table = m.to_arrow()
    m.plot_profile(directory / "profile.png", spread="sem")
    m.plot_heatmap(directory / "heatmap.png", percentile=98.0)
    velkar.plot_tracks(track, ("chr1", 0, 100), regions=genes, path=directory / "tracks.png")
    s: Summary = velkar.summary({"a": track, "b": track + 1}, bins=25)
    r: npt.NDArray[Any] = s.correlation(method="spearman")
    s.plot_correlation(directory / "correlation.png")
    rows: pyarrow.Table = s.to_arrow()
    print(values, block, groups, names, bounds, layout, regions, back.bins, table, r, rows, s.values, s.regions, s.unit)
    print(s.track_names)


def dask_members() -> None:
    frame = pandas.DataFrame({"chrom": ["chr1", "chr1"], "start": [0, 2], "end": [3, 4]})
    reads = dd.from_pandas(frame)  # type: ignore[no-untyped-call]  # dask's own annotations stop short
    with dask.config.set(scheduler="sync"):
        batch: RleBatch = velkar.dask.coverage_by_key(reads, by="chrom", start="start", end="end", compute=True)
        means: dd.Series = velkar.dask.slice_agg(batch, reads, "mean", by="chrom")
        print(batch, means.compute())  # type: ignore[no-untyped-call]


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as name:
        rle_members(pathlib.Path(name))
        batch_members(pathlib.Path(name))
        file_members(pathlib.Path(name))
        matrix_members(pathlib.Path(name))
    dask_members()
