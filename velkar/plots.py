"""Pictures of matrices, tracks and sample correlations, drawn with matplotlib (the
optional extra ``velkar[plot]``).

Every function returns the matplotlib Figure, and saves it when given a path, in the
format its suffix names (.png, .svg, .pdf...). Figures are made without pyplot, so no
window opens and nothing is left in pyplot's list of figures.
"""

import numpy as np

# Colours of the lines of tracks or groups, in order (matplotlib's default cycle).
COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf")


def _figure(figsize):
    try:
        from matplotlib.figure import Figure
    except ImportError:
        raise ImportError("pictures need matplotlib: pip install 'velkar[plot]'") from None
    return Figure(figsize=figsize, layout="constrained")


def _saved(figure, path):
    """The figure, first written to `path` (if any) through a temporary file beside it."""
    from .files import replacing

    if path is not None:
        with replacing(path) as temporary:
            figure.savefig(temporary, dpi=150)
    return figure


def genomic_length(positions):
    """A length in positions as a short label: ``500 bp``, ``2 kb``, ``1.5 Mb``."""
    positions = float(positions)
    for unit, size in (("Mb", 1e6), ("kb", 1e3)):
        if abs(positions) >= size:
            return f"{positions / size:g} {unit}"
    return f"{positions:g} bp"


def matrix_ticks(parameters, bins):
    """(positions, labels) of the x axis of one track's bins: the ends of the flanks and the
    region's start and end (or its reference point), in bin coordinates (bin i spans
    [i - 0.5, i + 0.5))."""
    size = parameters["bin_size"]
    up, down = parameters["upstream"] // size, parameters["downstream"] // size
    ticks, labels = [], []
    if up:
        ticks.append(-0.5)
        labels.append(f"-{genomic_length(parameters['upstream'])}")
    if parameters["mode"] == "reference-point":
        ticks.append(up - 0.5)
        labels.append(parameters["reference_point"] or "TSS")
    else:
        ticks += [up - 0.5, bins - down - 0.5]
        labels += ["TSS", "TES"]
    if down:
        ticks.append(bins - 0.5)
        labels.append(f"+{genomic_length(parameters['downstream'])}")
    return ticks, labels


def _set_matrix_ticks(ax, parameters, bins, labelled=True):
    """The x ticks of one track's bins; the outermost labels lean inwards, so that the
    labels of neighbouring panels do not run into each other."""
    ticks, labels = matrix_ticks(parameters, bins)
    # A region label close to a flank's (short flanks around a long body) goes one line
    # lower, so that the two do not overlap.
    close = 0.3 * bins
    labels = [
        "\n" + label
        if not label.startswith(("-", "+")) and any(abs(t - tick) < close for t in ticks if t != tick)
        else label
        for tick, label in zip(ticks, labels)
    ]
    ax.set_xticks(ticks, labels if labelled else [])
    ax.set_xlim(-0.5, bins - 0.5)
    if labelled and len(ticks) > 1:
        texts = ax.get_xticklabels()
        if ticks[0] == -0.5:
            texts[0].set_horizontalalignment("left")
        if ticks[-1] == bins - 0.5:
            texts[-1].set_horizontalalignment("right")


def _mark_region(axes, parameters, bins):
    """Dashed lines at the region's start and end (or reference point)."""
    ticks, labels = matrix_ticks(parameters, bins)
    for tick, label in zip(ticks, labels):
        if not label.startswith(("-", "+")):
            axes.axvline(tick, color="0.6", linestyle="--", linewidth=0.8, zorder=0)


def _column_statistics(block):
    """Per bin: mean, standard deviation and count of the non-NaN values."""
    present = ~np.isnan(block)
    count = present.sum(axis=0)
    filled = np.where(present, block, 0.0)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = filled.sum(axis=0) / count
        var = (np.where(present, block - mean, 0.0) ** 2).sum(axis=0) / count
    return mean, np.sqrt(var), count


def plot_profile(matrix, path=None, *, spread=None, per_group=False, figsize=None, title=None):
    """The mean of every bin over the regions of a `Matrix`: one panel per track with one
    line per group (with ``per_group=True``, one panel per group with one line per track),
    as deepTools' plotProfile draws. The x axis marks the flanks in genomic units and the
    region's start and end (or reference point); NaN bins are left out of the means.

    `spread` shades around each line: ``"std"`` (one standard deviation), ``"sem"`` (the
    standard error of the mean), or None. Returns the matplotlib Figure, saved to `path`
    when given (format by suffix: .png, .svg, .pdf).
    """
    if spread not in (None, "std", "sem"):
        raise ValueError(f"spread must be None, 'std' or 'sem', got {spread!r}")
    bins = matrix.bins
    tracks, groups = matrix.track_names, matrix.groups()
    panels, lines = (groups, tracks) if per_group else (tracks, groups)
    width = min(3.2 * len(panels), 16)
    figure = _figure(figsize or (max(width, 4.0), 3.2))
    axes = figure.subplots(1, len(panels), sharey=True, squeeze=False)[0]
    x = np.arange(bins)
    for p, ax in enumerate(axes):
        for i in range(len(lines)):
            t, g = (i, p) if per_group else (p, i)
            _, first, last = groups[g]
            mean, std, count = _column_statistics(matrix.track(t)[first:last])
            label = tracks[t] if per_group else groups[g][0]
            colour = COLOURS[i % len(COLOURS)]
            ax.plot(x, mean, color=colour, linewidth=1.5, label=label)
            if spread is not None:
                with np.errstate(invalid="ignore", divide="ignore"):
                    half = std if spread == "std" else std / np.sqrt(count)
                ax.fill_between(x, mean - half, mean + half, color=colour, alpha=0.2, linewidth=0)
        _mark_region(ax, matrix.parameters, bins)
        _set_matrix_ticks(ax, matrix.parameters, bins)
        ax.set_title(groups[p][0] if per_group else tracks[p])
        ax.spines[["top", "right"]].set_visible(False)
    axes[0].set_ylabel(f"{matrix.parameters['agg']} signal")
    if len(lines) > 1 or per_group:
        axes[-1].legend(frameon=False, fontsize="small", loc="best")
    if title:
        figure.suptitle(title)
    return _saved(figure, path)


def colour_limits(values, vmin=None, vmax=None, percentile=99.0):
    """(vmin, vmax) of a heatmap: the given ones, else percentiles of the finite values
    (`percentile` and 100 - `percentile`, or 0 when every value is non-negative), so that a
    few outliers do not wash the colours out."""
    finite = values[np.isfinite(values)]
    if finite.size == 0:
        low, high = 0.0, 1.0
    else:
        high = float(np.percentile(finite, percentile))
        low = 0.0 if finite.min() >= 0 else float(np.percentile(finite, 100 - percentile))
    low = low if vmin is None else float(vmin)
    high = high if vmax is None else float(vmax)
    if high <= low:
        high = low + 1.0
    return low, high


def plot_heatmap(
    matrix, path=None, *, cmap="RdYlBu_r", vmin=None, vmax=None, percentile=99.0, profile=True, figsize=None
):
    """A heatmap of a `Matrix` as deepTools' plotHeatmap draws it: one column of panels per
    track, the regions as rows (groups stacked in order, separated by a line and named on
    the left), the bins as columns, the mean profile of each group on top and one colour bar.

    The colours span `vmin` to `vmax`; by default the `percentile` (99th) of all values, and
    0 or the 1st percentile below, so that a few outliers do not wash the rest out. Missing
    (NaN) bins are drawn grey. Returns the matplotlib Figure, saved to `path` when given.
    """
    from matplotlib import colormaps

    if not 0 < percentile <= 100:
        raise ValueError(f"percentile must be in (0, 100], got {percentile}")
    bins, tracks, groups = matrix.bins, matrix.track_names, matrix.groups()
    rows = max(len(matrix.values), 1)
    low, high = colour_limits(matrix.values, vmin, vmax, percentile)
    colours = colormaps[cmap].with_extremes(bad="0.85")
    height = 1.4 * profile + min(2.0 + rows / 200, 9.0)
    figure = _figure(figsize or (max(2.6 * len(tracks) + 0.9, 3.5), height))
    ratios = [1, 4.5] if profile else [1]
    grid = figure.add_gridspec(len(ratios), len(tracks), height_ratios=ratios)
    image = None
    profile_axes = []
    for t, name in enumerate(tracks):
        block = matrix.track(t)
        if profile:
            top = figure.add_subplot(grid[0, t], sharey=profile_axes[0] if profile_axes else None)
            profile_axes.append(top)
            for g, (group, first, last) in enumerate(groups):
                mean, _, _ = _column_statistics(block[first:last])
                top.plot(np.arange(bins), mean, color=COLOURS[g % len(COLOURS)], linewidth=1.2, label=group)
            _set_matrix_ticks(top, matrix.parameters, bins, labelled=False)
            top.set_title(name)
            top.spines[["top", "right"]].set_visible(False)
            if t == 0:
                top.set_ylabel(matrix.parameters["agg"])
            else:
                top.tick_params(labelleft=False)
        ax = figure.add_subplot(grid[len(ratios) - 1, t])
        image = ax.imshow(
            block if len(block) else np.full((1, bins), np.nan),
            aspect="auto",
            interpolation="nearest",
            cmap=colours,
            vmin=low,
            vmax=high,
        )
        for _, first, _ in groups[1:]:
            ax.axhline(first - 0.5, color="black", linewidth=0.8)
        _set_matrix_ticks(ax, matrix.parameters, bins)
        if not profile:
            ax.set_title(name)
        if t == 0:
            centres = [(first + last - 1) / 2 for _, first, last in groups]
            ax.set_yticks(centres, [f"{group}\n({last - first})" for group, first, last in groups])
            ax.tick_params(axis="y", length=0)
        else:
            ax.set_yticks([])
    if profile and len(groups) > 1:
        profile_axes[-1].legend(frameon=False, fontsize="x-small", loc="upper right")
    bar = figure.colorbar(image, ax=figure.axes, shrink=0.6, pad=0.02, extend=_extend(matrix.values, low, high))
    bar.set_label(f"{matrix.parameters['agg']} signal")
    return _saved(figure, path)


def _extend(values, low, high):
    """Which ends of the colour bar show values past the limits."""
    finite = values[np.isfinite(values)]
    below = finite.size and finite.min() < low
    above = finite.size and finite.max() > high
    return {(False, False): "neither", (True, False): "min", (False, True): "max", (True, True): "both"}[
        (bool(below), bool(above))
    ]


def plot_tracks(tracks, region, *, regions=None, names=None, bins=1000, agg="mean", figsize=None, path=None):
    """The signal of one or more tracks over one genomic region, genome-browser style: one
    panel per track, the regions of `regions` (peaks, genes) drawn as boxes below, with
    their names and strands.

    `tracks`: an `RleBatch` or bigWig path, a list of them, or a dict ``{name: track}``.
    `region`: ``(chrom, start, end)`` or ``"chrom:start-end"``. `regions`: a BED path or a
    table (chrom, start, end, optionally name and strand), or a list of them, one row of
    boxes each. The region is cut into `bins` equal bins aggregated with `agg` (mean, max,
    min, sum, median), so a region of any size draws in the same time. Returns the
    matplotlib Figure, saved to `path` when given.

    >>> import velkar
    >>> reads = velkar.coverage_by_key({"chrom": ["chr1"] * 2}, [100, 300], [400, 500], lengths={"chr1": 1000})
    >>> peaks = {"chrom": ["chr1"], "start": [250], "end": [450], "name": ["peak"]}
    >>> figure = velkar.plot_tracks({"reads": reads}, "chr1:0-1000", regions={"peaks": peaks})
    >>> figure.axes[0].texts[0].get_text(), figure.axes[1].get_ylabel(), figure.axes[1].get_xlabel()
    ('reads', 'peaks', 'chr1 (1 kb)')
    """
    from .matrices import _named, _region_table, _track

    chrom, start, end = _parse_region(region)
    track_names, sources = _named(tracks, "track", lambda t: not isinstance(t, (list, tuple, dict)))
    if names is not None:
        track_names = list(names)
    bins = max(1, min(int(bins), end - start))
    if regions is None:
        annotation = []
    else:
        region_names, tables = _named(
            regions, "regions", lambda r: not isinstance(r, (list, tuple)) or isinstance(r[0], tuple)
        )
        annotation = [_region_table(table) for table in tables]
    lanes = [_lanes(table, chrom, start, end) for table in annotation]
    lane_counts = [max((lane for _, lane in placed), default=0) + 1 for placed in lanes]
    height = 1.3 * len(sources) + sum(0.3 + 0.16 * count for count in lane_counts) + 0.6
    figure = _figure(figsize or (9.0, height))
    ratios = [1.3] * len(sources) + [0.3 + 0.16 * count for count in lane_counts]
    axes = figure.subplots(len(ratios), 1, sharex=True, squeeze=False, height_ratios=ratios)[:, 0]
    window = {"chrom": [chrom], "start": [start], "end": [end], "strand": ["+"]}
    edges = start + (np.arange(bins + 1) * (end - start)) // bins
    layout = dict(mode="scale-regions", reference_point="TSS", upstream=0, downstream=0, unscaled_5prime=0)
    layout.update(unscaled_3prime=0, bin_size=1, body_length=0)
    for i, (name, source) in enumerate(zip(track_names, sources)):
        batch = _track(source, _region_table(window), layout)
        values = np.empty((1, bins))
        keys = [chrom] if len(batch.keys.column_names) == 1 else _region_table(window)
        batch._matrix_rows(
            keys, [start], [end], np.zeros(1, np.uint8), values, 0, mode="scale-regions", reference_point="TSS",
            upstream=0, downstream=0, unscaled_5prime=0, unscaled_3prime=0, bin_size=1, body_bins=bins,
            widen_empty_bins=True, skip_short_bodies=False, agg=agg, missing_as_zero=False,
        )  # fmt: skip
        ax = axes[i]
        ax.stairs(values[0], edges, fill=True, color=COLOURS[i % len(COLOURS)], alpha=0.85, baseline=0)
        ax.text(0.005, 0.97, name, transform=ax.transAxes, va="top", fontweight="bold", fontsize="small")
        ax.spines[["top", "right"]].set_visible(False)
        finite = values[np.isfinite(values)]
        ax.set_ylim(
            min(0.0, finite.min()) if finite.size else 0,
            (finite.max() if finite.size and finite.max() > 0 else 1) * 1.05,
        )
    for j, placed in enumerate(lanes):
        _draw_regions(axes[len(sources) + j], placed, start, end)
        axes[len(sources) + j].set_ylabel(region_names[j], rotation=0, ha="right", va="center", fontsize="small")
    axes[-1].set_xlim(start, end)
    axes[-1].xaxis.set_major_formatter(_position_formatter(end - start))
    axes[-1].set_xlabel(f"{chrom} ({genomic_length(end - start)})")
    return _saved(figure, path)


def _parse_region(region):
    if isinstance(region, str):
        try:
            chrom, span = region.rsplit(":", 1)
            first, last = span.replace(",", "").split("-")
            region = (chrom, int(first), int(last))
        except ValueError:
            raise ValueError(f"region must be (chrom, start, end) or 'chrom:start-end', got {region!r}") from None
    if len(region) != 3:
        raise ValueError(f"region must be (chrom, start, end) or 'chrom:start-end', got {region!r}")
    chrom, start, end = region
    if not 0 <= int(start) < int(end):
        raise ValueError(f"region must have 0 <= start < end, got {start} and {end}")
    return str(chrom), int(start), int(end)


def _position_formatter(span):
    """Tick labels in the unit that suits a span: bp, kb or Mb, with thousands separators."""
    from matplotlib.ticker import FuncFormatter

    if span >= 5e6:
        return FuncFormatter(lambda x, _: f"{x / 1e6:,.2f} Mb")
    if span >= 5e3:
        return FuncFormatter(lambda x, _: f"{x / 1e3:,.1f} kb")
    return FuncFormatter(lambda x, _: f"{x:,.0f}")


def _label(row):
    arrow = {"+": " →", "-": " ←"}.get(row["strand"], "")
    return ("" if row["name"] == "." else row["name"]) + arrow


def _lanes(table, chrom, start, end):
    """The rows of `table` on `chrom` that overlap [start, end), each with a lane (a row of
    boxes) such that no box or its label overlaps another in its lane."""
    rows = [r for r in table.to_pylist() if r["chrom"] == chrom and r["start"] < end and r["end"] > start]
    rows.sort(key=lambda r: r["start"])
    # About the width of a character of the labels, in positions, on a 9-inch figure.
    character = (end - start) / 130
    lane_ends, placed = [], []
    for r in rows:
        lane = next((i for i, last in enumerate(lane_ends) if last <= r["start"]), len(lane_ends))
        if lane == len(lane_ends):
            lane_ends.append(0)
        lane_ends[lane] = r["end"] + (len(_label(r)) + 2) * character
        placed.append((r, lane))
    return placed


def _draw_regions(ax, placed, start, end):
    """Boxes of regions on their lanes, each with its name and strand arrow."""
    from matplotlib.patches import Rectangle

    for r, lane in placed:
        ax.add_patch(Rectangle((r["start"], -lane - 0.3), r["end"] - r["start"], 0.6, color="0.3"))
        label = _label(r)
        if label and r["end"] < end:
            ax.text(r["end"], -lane, " " + label, va="center", fontsize="x-small", clip_on=True)
    lanes = max((lane for _, lane in placed), default=0) + 1
    ax.set_ylim(-lanes + 0.4, 0.6)
    ax.set_yticks([])
    ax.spines[["top", "right", "left"]].set_visible(False)


def plot_correlation(summary, path=None, *, method="pearson", skip_zeros=False, cmap="RdBu_r", figsize=None):
    """The correlation of the tracks of a `Summary` as a clustered heatmap, as deepTools'
    plotCorrelation draws: tracks ordered by average-linkage clustering of 1 - r, the tree
    drawn on the left, every coefficient written in its cell. Returns the Figure."""
    r = summary.correlation(method=method, skip_zeros=skip_zeros)
    names = summary.track_names
    order, tree = _average_linkage(1 - r)
    n = len(names)
    figure = _figure(figsize or (max(4.5, 1.1 * n + 3), max(3.5, 0.8 * n + 1.8)))
    grid = figure.add_gridspec(1, 2, width_ratios=[1, 4])
    ax = figure.add_subplot(grid[0, 1])
    tree_axes = figure.add_subplot(grid[0, 0], sharey=ax)
    image = ax.imshow(r[np.ix_(order, order)], cmap=cmap, vmin=-1, vmax=1, interpolation="nearest", aspect="auto")
    ordered = [names[i] for i in order]
    ax.set_xticks(range(n), ordered, rotation=45, ha="right")
    ax.set_yticks(range(n), ordered)
    ax.yaxis.tick_right()
    for i in range(n):
        for j in range(n):
            value = r[order[i], order[j]]
            ax.text(
                j,
                i,
                f"{value:.2f}",
                ha="center",
                va="center",
                fontsize="small",
                color="white" if abs(value) > 0.6 else "black",
            )
    _draw_tree(tree_axes, tree, order)
    figure.colorbar(image, ax=ax, shrink=0.7, pad=0.15, label=f"{method.capitalize()} correlation")
    ax.set_title(f"{method.capitalize()} correlation of {len(summary.values)} {summary.unit}")
    return _saved(figure, path)


def _average_linkage(distance):
    """Average-linkage clustering (UPGMA) of a small distance matrix: the leaf order and
    the merges, each (left node, right node, height); nodes past the leaves are merges."""
    n = len(distance)
    distance = np.where(np.isnan(distance), 2.0, np.asarray(distance, dtype=np.float64))
    clusters = {i: [i] for i in range(n)}
    merges = []
    while len(clusters) > 1:
        keys = list(clusters)
        best = None
        for a in range(len(keys)):
            for b in range(a + 1, len(keys)):
                left, right = clusters[keys[a]], clusters[keys[b]]
                d = distance[np.ix_(left, right)].mean()
                if best is None or d < best[0]:
                    best = (d, keys[a], keys[b])
        d, a, b = best
        merges.append((a, b, max(float(d), 0.0)))
        clusters[n + len(merges) - 1] = clusters.pop(a) + clusters.pop(b)
    order = next(iter(clusters.values())) if clusters else []
    return order, merges


def _draw_tree(ax, merges, order):
    """The clustering tree, leaves at the heatmap's rows, heights growing to the left."""
    n = len(order)
    position = {leaf: float(order.index(leaf)) for leaf in range(n)}
    height = {leaf: 0.0 for leaf in range(n)}
    for k, (a, b, h) in enumerate(merges):
        node = n + k
        for child in (a, b):
            ax.plot([-height[child], -h], [position[child]] * 2, color="0.3", linewidth=1)
        ax.plot([-h, -h], [position[a], position[b]], color="0.3", linewidth=1)
        position[node] = (position[a] + position[b]) / 2
        height[node] = h
    ax.set_axis_off()
    top = (max(height.values()) if height else 0.0) or 1.0
    ax.set_xlim(-top * 1.05, top * 0.03)
