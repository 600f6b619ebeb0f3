"""Coverage and window aggregation over Dask data frames.

`coverage_by_key` computes the coverage of a Dask data frame of intervals
where each partition lives and adds the partial batches up in a tree;
`slice_agg` reduces a Dask data frame of windows against one `RleBatch`.
Both run on any Dask scheduler: threads, processes or a `distributed` cluster.
"""

import functools
import uuid

try:
    import dask
    import dask.dataframe as dd
    from dask.sizeof import sizeof
except ImportError as missing:
    raise ImportError("velkar.dask needs Dask: pip install 'velkar[dask]'") from missing

import numpy as np
import pandas as pd
import pyarrow as pa

import velkar
from velkar import Rle, RleBatch

from .tables import holds_numbers, value_type

__all__ = ["coverage_by_key", "slice_agg"]


def coverage_by_key(df, *, by, start, end, values=None, agg="sum", fill=..., lengths=None, compute=False):
    """The coverage of the intervals of a Dask data frame, key by key.

    `by` names the key column or columns, `start` and `end` the interval
    bounds and `values` the column of interval values (for "sum", "max" and
    "min"). `agg`, `fill` and `lengths` are as in `velkar.coverage_by_key`,
    and the result is the one that function gives for all rows at once: the
    same keys in the same order (first appearance, partitions taken in order),
    the same value type and the same sequences (floating-point sums up to the
    rounding of a different summation order).

    Each partition's coverage is computed where the partition lives; the
    partial batches are combined pairwise in a tree, so no worker ever holds
    all intervals. Returns a `dask.delayed.Delayed` that computes to the
    `RleBatch`, or with `compute=True` the batch itself; then the last
    combination runs in this process, so no worker holds the whole batch.

        >>> import dask, pandas as pd, dask.dataframe as dd
        >>> import velkar.dask
        >>> reads = pd.DataFrame({"chrom": ["chr1", "chr2", "chr1", "chr1"],
        ...                       "start": [0, 1, 2, 6], "end": [4, 3, 5, 7]})
        >>> frame = dd.from_pandas(reads, npartitions=2)
        >>> with dask.config.set(scheduler="threads"):
        ...     batch = velkar.dask.coverage_by_key(frame, by="chrom", start="start",
        ...                                         end="end", compute=True)
        >>> [(key, rle.to_dense().to_pylist()) for key, rle in batch.items()]
        [(('chr1',), [1, 1, 2, 2, 1, 0, 1]), (('chr2',), [0, 1, 1])]
    """
    if not isinstance(df, dd.DataFrame):
        raise TypeError(f"df must be a dask.dataframe.DataFrame, got {type(df).__name__}")
    by = _column_list(by)
    _require_columns(df, [*by, start, end] + ([] if values is None else [values]))
    columns = (by, start, end, values)
    # Dask keeps an empty frame shaped like every partition: bad arguments
    # fail here, not inside a worker at compute time.
    _partition_coverage(df._meta, columns, agg, fill, lengths)
    combine, partial_fill, final_fill = _reduction(agg, values is not None, fill)

    # One task per partition, on the partition's Delayed: a partial result is
    # an RleBatch, not a frame, so it cannot be a partition of a Dask
    # collection (map_partitions); the task still runs where the partition is.
    partial = dask.delayed(_partition_coverage)
    level = [partial(part, columns, agg, partial_fill, lengths) for part in df.to_delayed()]
    # Neighbours combine, so every key keeps the place of its first
    # appearance; pairs keep the largest batch any task holds at two inputs.
    join = dask.delayed(_combine)
    while len(level) > 2:
        level = [join(*level[i : i + 2], combine) if i + 1 < len(level) else level[i] for i in range(0, len(level), 2)]
    if compute:
        # The last join runs here, on the two halves, so that no worker ever
        # holds the whole batch next to its two halves.
        halves = _gathered(level)
        whole = _combine(*halves, combine) if len(halves) == 2 else halves[0]
        return _finish(whole, lengths, final_fill)
    top = join(*level, combine) if len(level) == 2 else level[0]
    return dask.delayed(_finish)(top, lengths, final_fill)


def slice_agg(batch, windows, agg="mean", *, by=None, start="start", end="end", ddof=1, q=None):
    """One aggregate of `batch` per window of a Dask data frame of windows.

    Each row of `windows` names a key (the columns `by`, in the order of the
    batch's key columns; by default the batch's own key column names) and a
    slice [`start`, `end`) of that key's sequence. `agg`, `ddof` and `q` are as
    in `RleBatch.slice_agg`. The result is a `dask.dataframe.Series` named after
    `agg`, partitioned and indexed like `windows`, of the Arrow type
    `RleBatch.slice_agg` gives (a pandas `ArrowDtype`, so nulls for empty
    windows stay nulls and integers stay exact).

    The batch travels to each worker once: with a `distributed.Client` it is
    scattered to every worker up front; otherwise it is a single node of the
    graph that every partition's task reads (the process scheduler, which
    keeps nothing in its workers, still sends it along with each task).

        >>> import dask, pandas as pd, dask.dataframe as dd
        >>> import velkar, velkar.dask
        >>> batch = velkar.coverage_by_key({"chrom": ["chr1", "chr1"]}, [0, 2], [4, 6])
        >>> windows = dd.from_pandas(pd.DataFrame({"chrom": ["chr1", "chr1", "chr2"],
        ...                                        "start": [0, 2, 0], "end": [2, 6, 5]}),
        ...                          npartitions=2)
        >>> means = velkar.dask.slice_agg(batch, windows, "mean")
        >>> with dask.config.set(scheduler="threads"):
        ...     means.compute().tolist()
        [1.0, 1.5, <NA>]
    """
    if not isinstance(batch, RleBatch):
        raise TypeError(f"batch must be an RleBatch, got {type(batch).__name__}")
    if not isinstance(windows, dd.DataFrame):
        raise TypeError(f"windows must be a dask.dataframe.DataFrame, got {type(windows).__name__}")
    key_names = batch.keys.column_names
    by = key_names if by is None else _column_list(by)
    if len(by) != len(key_names):
        raise ValueError(f"by names {len(by)} columns, the batch has {len(key_names)} key columns {key_names}")
    _require_columns(windows, [*by, start, end])
    columns = (dict(zip(key_names, by)), start, end)
    # The empty model partition checks the arguments and gives the result's type.
    meta = _partition_slice_agg(windows._meta, batch, columns, agg, ddof, q)
    return windows.map_partitions(
        _partition_slice_agg, _shipped(batch), columns, agg, ddof, q, meta=meta, enforce_metadata=False
    )


def _column_list(names):
    return [names] if isinstance(names, str) else list(names)


def _require_columns(df, names):
    missing = [name for name in names if name not in df.columns]
    if missing:
        raise KeyError(f"columns not in the data frame: {missing}; it has {list(df.columns)}")


def _partition_coverage(part, columns, agg, fill, lengths):
    by, start, end, values = columns
    weights = None if values is None else part[values]
    return velkar.coverage_by_key(part[by], part[start], part[end], weights, agg, fill, lengths=lengths)


def _reduction(agg, has_values, fill):
    """How partial batches combine: (combine, fill of the partials, fill at the end).

    Counts (sums without values are counts) add with zero padding and are
    final. Other aggregations keep uncovered positions null in the partials,
    so that a position one partition leaves uncovered does not count as a
    value; the engine merges them, and the fill is applied once, to the
    combined batch (0 when it was omitted)."""
    if agg == "count" or (agg == "sum" and not has_values):
        return _add_counts, fill, None
    return functools.partial(_merge, agg=agg), None, 0 if fill is ... else fill


def _combine(left, right, combine):
    # A batch without keys is one of an empty partition; its value type may
    # be Null, so it takes no part in the join.
    if len(right) == 0:
        return left
    if len(left) == 0:
        return right
    return combine(left, right)


def _add_counts(left, right):
    # The batch operator adds keys in parallel; a count cannot overflow.
    return left + right


def _merge(left, right, agg):
    return left._merge_partial_coverage(right, agg)


def _finish(batch, lengths, fill):
    if lengths is not None:
        batch = _in_length_order(batch, lengths)
    if fill is None or len(batch) == 0:
        return batch
    return batch.fill_null(fill)


def _in_length_order(batch, lengths):
    """The batch's keys in the order the single-process call gives them.

    With only some key columns in `lengths` that order is by the row of
    `lengths` first, which the tree's joins do not keep; the single-process
    call on the keys alone (in first-appearance order, with empty
    intervals) says what it is."""
    nowhere = pa.repeat(pa.scalar(0, pa.int64()), len(batch))
    reference = velkar.coverage_by_key(batch.keys, nowhere, nowhere, lengths=lengths)
    rles = dict(batch.items())
    order = [key for key, _ in reference.items()]
    if order == list(rles):
        return batch
    return RleBatch.from_rles(reference.keys, [rles[key] for key in order])


def _shipped(batch):
    """The batch as one object every task shares: scattered to every worker
    of a distributed client, else one node of the graph. Either way it gets
    a random name: hashing a whole batch to name it would cost a copy."""
    client = _current_client()
    if client is not None:
        return client.scatter(batch, broadcast=True, hash=False, direct=True)
    return dask.delayed(batch, name=f"rle-batch-{uuid.uuid4().hex}")


def _gathered(delayeds):
    """The values of `delayeds`, here. A distributed client fetches each as
    soon as it is ready, while the others still compute, and straight from
    the workers (`direct`): the scheduler's connections pickle with protocol
    4, which copies every buffer into the stream, twice."""
    client = _current_client()
    if client is None:
        return dask.compute(*delayeds)
    from distributed import as_completed

    futures = client.compute(list(delayeds))
    place = {future.key: i for i, future in enumerate(futures)}
    values = [None] * len(futures)
    for future in as_completed(futures):
        values[place[future.key]] = client.gather(future, direct=True)
    return values


def _current_client():
    """The distributed client `dask.compute` would run on now, if any."""
    try:
        from distributed import Client
    except ImportError:
        return None
    client = getattr(dask.base.get_scheduler(), "__self__", None)
    return client if isinstance(client, Client) else None


# Dask weighs results by size to place tasks, spill and log transfers; its
# fallback sees only the small Python object. Each run has an 8-byte end.
@sizeof.register(Rle)
def _rle_bytes(rle):
    return 8 * rle.num_runs + pa.array(rle.values).nbytes


@sizeof.register(RleBatch)
def _batch_bytes(batch):
    if holds_numbers(batch):
        return (8 + value_type(batch).bit_width // 8) * int(np.sum(batch.run_counts()))
    return sum(_rle_bytes(batch[i]) for i in range(len(batch)))


def _partition_slice_agg(part, batch, columns, agg, ddof, q):
    key_columns, start, end = columns
    keys = {name: part[column] for name, column in key_columns.items()}
    result = pa.array(batch.slice_agg(keys, part[start], part[end], agg, ddof, q))
    return pd.Series(pd.arrays.ArrowExtensionArray(result), index=part.index, name=agg)
