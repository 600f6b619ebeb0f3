"""Keyed batches of sequences: construction, access, exports, joins, transforms and keyed coverage."""

import collections
import math
import operator
import subprocess
import sys

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pytest
from hypothesis import given
from hypothesis import strategies as st
from threads import other_threads_run_during

from velkar import Rle, RleBatch, concat, coverage, coverage_by_key, plan_many, zip_many


def runs(rle):
    return list(zip(rle.starts.to_pylist(), rle.ends.to_pylist(), rle.values.to_pylist()))


def content(batch):
    """Every key of a batch with the runs of its sequence, in key order."""
    return [(key, runs(rle)) for key, rle in batch.items()]


def empty(dtype=pa.int64()):
    return Rle([], pa.array([], dtype))


def by_chrom(*pairs, dtype=pa.int64()):
    """A batch keyed by one Chromosome column: (name, runs, values) per key."""
    return RleBatch.from_rles(
        {"Chromosome": [name for name, _, _ in pairs]},
        [Rle(r, pa.array(v, dtype)) for _, r, v in pairs],
    )


STRANDED = RleBatch.from_rles(
    {"Chromosome": ["chr1", "chr1", "chr2"], "Strand": ["+", "-", "+"]},
    [Rle([2, 2], [1, 2]), Rle([3], [10]), Rle([1], [7])],
)


# Construction


@pytest.mark.parametrize(
    "keys",
    [
        {"Chromosome": ["chr1", "chr1", "chr2"], "Strand": ["+", "-", "+"]},
        pa.table({"Chromosome": ["chr1", "chr1", "chr2"], "Strand": ["+", "-", "+"]}),
        pd.DataFrame({"Chromosome": ["chr1", "chr1", "chr2"], "Strand": ["+", "-", "+"]}),
        pl.DataFrame({"Chromosome": ["chr1", "chr1", "chr2"], "Strand": ["+", "-", "+"]}),
    ],
)
def test_from_rles_keeps_the_rows_in_order(keys):
    batch = RleBatch.from_rles(keys, [Rle([2, 2], [1, 2]), Rle([3], [10]), Rle([1], [7])])
    assert len(batch) == 3 and batch.dtype == "Int64"
    assert batch.keys.column_names == ["Chromosome", "Strand"]
    assert content(batch) == [
        (("chr1", "+"), [(0, 2, 1), (2, 4, 2)]),
        (("chr1", "-"), [(0, 3, 10)]),
        (("chr2", "+"), [(0, 1, 7)]),
    ]


def test_from_rles_edge_shapes():
    # A named series is one key column; sequences are kept as given, unmerged.
    batch = RleBatch.from_rles(pd.Series([3, 1], name="id"), [Rle([1, 1], [5, 5]), empty()])
    assert batch.keys.column_names == ["id"]
    assert content(batch) == [((3,), [(0, 1, 5), (1, 2, 5)]), ((1,), [])]
    nothing = RleBatch.from_rles({"c": pa.array([], pa.string())}, [])
    assert len(nothing) == 0 and nothing.dtype == "Null" and nothing.items() == []
    # Nulls match nulls, but a null and a value are different keys.
    nulls = RleBatch.from_rles({"c": ["a", None], "s": pa.array([None, None], pa.string())}, [empty(), empty()])
    assert [key for key, _ in nulls.items()] == [("a", None), (None, None)]
    assert nulls.get((None, None)) is not None and nulls.get(("a", "+")) is None


@pytest.mark.parametrize(
    "keys, rles, exc, text",
    [
        (
            {"c": ["a", "b", "c", "b"]},
            lambda: [empty()] * 4,
            ValueError,
            "key at position 3 already exists in the batch",
        ),
        ({"c": [None, "a", None]}, lambda: [empty()] * 3, ValueError, "key at position 2 already exists in the batch"),
        ({"c": ["a", "b"]}, lambda: [empty()], ValueError, "keys and sequences have different lengths (2 and 1)"),
        ({"c": ["a", "b"]}, lambda: [Rle([1], [1]), Rle([1], [1.5])], ValueError, None),
        ({"c": ["a"]}, lambda: "ab", TypeError, None),
        ({"c": ["a"]}, lambda: [[1]], TypeError, None),
    ],
)
def test_from_rles_errors(keys, rles, exc, text):
    with pytest.raises(exc) as info:
        RleBatch.from_rles(keys, rles())
    if text is not None:
        assert str(info.value) == text


def test_batches_have_no_constructor():
    with pytest.raises(TypeError):
        RleBatch()


# Access and display


def test_length_truth_and_repr():
    five = by_chrom(*[(f"c{i}", [1] * i, list(range(i))) for i in range(5)])
    assert len(five) == 5
    with pytest.raises(TypeError, match=r"^the truth value of an RleBatch is ambiguous; use len\(batch\)$"):
        bool(five)
    assert repr(five) == "\n".join(
        [
            "RleBatch(keys=5, runs=10, dtype=Int64)",
            "  ('c0',): length=0, values=[]",
            "  ('c1',): length=1, values=[0]",
            "  ('c2',): length=2, values=[0, 1]",
            "  ('c3',): length=3, values=[0, 1, 2]",
            "  ('c4',): length=4, values=[0, 1, 2, 3]",
        ]
    )
    six = by_chrom(*[(f"c{i}", [1] * i, list(range(i))) for i in (0, 1, 2, 3, 8, 6)])
    lines = repr(six).split("\n")
    assert lines[0] == "RleBatch(keys=6, runs=20, dtype=Int64)"
    assert lines[5] == "  ('c8',): length=8, values=[0, 1, 2, ..., 5, 6, 7]"
    assert lines[6:] == ["  ... and 1 more"]
    assert repr(STRANDED).split("\n")[1] == "  ('chr1', '+'): length=4, values=[1, 2]"


def test_repr_elides_the_values_of_a_key_with_seven_runs():
    seven = by_chrom(("c", [1] * 7, list(range(7))))
    assert repr(seven).split("\n")[1] == "  ('c',): length=7, values=[0, 1, 2, ..., 4, 5, 6]"


def test_item_access():
    batch = by_chrom(("a", [1], [1]), ("b", [2], [2]), ("c", [3], [3]))
    assert runs(batch[0]) == [(0, 1, 1)]
    assert runs(batch[-1]) == [(0, 3, 3)] and runs(batch[-3]) == [(0, 1, 1)]
    for position in (3, -4):
        with pytest.raises(IndexError) as info:
            batch[position]
        assert str(info.value) == f"position {position} out of range for 3 keys"
    with pytest.raises(TypeError):
        batch["a"]


def test_get_by_key():
    one = by_chrom(("chr1", [2], [1]), ("chr2", [3], [4]))
    assert runs(one.get("chr2")) == [(0, 3, 4)]
    assert runs(one.get(("chr1",))) == [(0, 2, 1)]
    assert one.get("chr9") is None
    assert runs(STRANDED.get(("chr1", "-"))) == [(0, 3, 10)]
    assert runs(STRANDED.get(collections.namedtuple("Key", "chrom strand")("chr2", "+"))) == [(0, 1, 7)]
    assert STRANDED.get(("chr2", "-")) is None
    for key, parts in [("chr1", 1), (("chr1", "+", 0), 3)]:
        with pytest.raises(ValueError) as info:
            STRANDED.get(key)
        assert str(info.value) == f"key has {parts} parts but the batch has 2 key columns"
    # Key parts are converted to the key column's type.
    ints = RleBatch.from_rles({"k": pa.array([5, 7], pa.int32())}, [Rle([1], [1]), Rle([1], [2])])
    assert runs(ints.get(7)) == [(0, 1, 2)] and ints.get(6) is None


def test_get_refuses_a_null_for_a_key_column_without_nulls():
    with pytest.raises(ValueError):
        by_chrom(("chr1", [2], [1])).get(None)


def test_items_keys_and_dtype():
    pairs = STRANDED.items()
    assert [key for key, _ in pairs] == [("chr1", "+"), ("chr1", "-"), ("chr2", "+")]
    assert all(isinstance(rle, Rle) for _, rle in pairs)
    keys = pa.table(STRANDED.keys)
    assert keys.to_pylist() == [
        {"Chromosome": "chr1", "Strand": "+"},
        {"Chromosome": "chr1", "Strand": "-"},
        {"Chromosome": "chr2", "Strand": "+"},
    ]
    floats = by_chrom(("a", [1], [1.5]), dtype=pa.float32())
    assert floats.dtype == "Float32" and floats[0].dtype == "Float32"


# The run table


def test_run_table():
    batch = RleBatch.from_rles(
        {"Chromosome": ["chr1", "chr2", "chr3"], "Strand": pa.array([1, 2, 3], pa.int8())},
        [Rle([2, 3, 1], [1, None, 3]), empty(), Rle([4], [9])],
    )
    table = batch.to_arrow()
    assert isinstance(table, pa.Table)
    assert table.schema.names == ["Chromosome", "Strand", "start", "end", "value"]
    assert table.schema.field("Strand").type == pa.int8()
    for name in ("start", "end"):
        field = table.schema.field(name)
        assert field.type == pa.int64() and not field.nullable
    assert table.schema.field("value").type == pa.int64() and table.schema.field("value").nullable
    # Starts restart at 0 per key; the key without runs has no rows.
    assert [tuple(r.values()) for r in table.to_pylist()] == [
        ("chr1", 1, 0, 2, 1),
        ("chr1", 1, 2, 5, None),
        ("chr1", 1, 5, 6, 3),
        ("chr3", 3, 0, 4, 9),
    ]
    assert pa.table(batch).equals(table)
    frame = batch.to_pandas()
    assert isinstance(frame, pd.DataFrame) and list(frame.columns) == table.schema.names
    assert frame["start"].tolist() == [0, 2, 5, 0]
    polars = batch.to_polars()
    assert isinstance(polars, pl.DataFrame) and polars.to_dicts() == table.to_pylist()


def test_run_counts_and_fill_null_work_on_the_whole_batch():
    batch = RleBatch.from_rles(
        {"chrom": ["a", "b", "c"]}, [Rle([2, 3, 1], [1, None, 1]), empty(), Rle([4, 1], [None, 9])]
    )
    assert batch.run_counts().to_pylist() == [3, 0, 2]
    filled = batch.fill_null(1)
    # Filling merges the neighbours it makes equal, and leaves the batch it was given alone.
    assert content(filled) == [(("a",), [(0, 6, 1)]), (("b",), []), (("c",), [(0, 4, 1), (4, 5, 9)])]
    assert filled.run_counts().to_pylist() == [1, 0, 2]
    assert batch.run_counts().to_pylist() == [3, 0, 2]
    with pytest.raises(ValueError, match="cannot be represented as Int64"):
        batch.fill_null(1.5)


def test_run_table_of_a_batch_without_keys():
    batch = RleBatch.from_rles({"c": pa.array([], pa.string())}, [])
    table = batch.to_arrow()
    assert table.num_rows == 0 and table.schema.names == ["c", "start", "end", "value"]
    assert pa.table(batch).num_rows == 0


def test_key_fields_are_copied_whole():
    field = pa.field("c", pa.string(), metadata={b"unit": b"name"})
    keys = pa.table([pa.array(["a"])], schema=pa.schema([field]))
    batch = RleBatch.from_rles(keys, [Rle([1], [1])])
    assert batch.to_arrow().schema.field("c").metadata == {b"unit": b"name"}


# Per-key aggregation tables


def test_per_key_tables():
    batch = by_chrom(("a", [2, 2], [1, 3]), ("b", [3], [5]), ("e", [], []))
    table = pa.table(batch.sum())
    assert table.schema.names == ["Chromosome", "sum"] and table.schema.field("sum").type == pa.int64()
    assert table.schema.field("sum").nullable and not table.schema.field("Chromosome").nullable
    assert table.column("Chromosome").to_pylist() == ["a", "b", "e"]
    got = {name: pa.table(getattr(batch, name)()).column(name).to_pylist() for name in ("sum", "mean", "min", "max")}
    assert got["sum"] == [8, 15, 0]
    assert got["mean"] == [2.0, 5.0, None]
    assert got["min"] == [1, 5, None] and got["max"] == [3, 5, None]
    var = pa.table(batch.var()).column("var").to_pylist()
    assert var[0] == pytest.approx(np.var([1, 1, 3, 3], ddof=1)) and var[1] == 0.0 and var[2] is None
    std = pa.table(batch.std(ddof=0)).column("std").to_pylist()
    assert std[0] == pytest.approx(1.0) and std[2] is None


@pytest.mark.parametrize("name", ["sum", "mean", "min", "max", "var", "std"])
def test_per_key_table_without_keys_is_an_empty_float_column(name):
    batch = RleBatch.from_rles({"Chromosome": pa.array([], pa.string()), "Strand": pa.array([], pa.int8())}, [])
    table = pa.table(getattr(batch, name)())
    assert table.num_rows == 0 and table.schema.names == ["Chromosome", "Strand", name]
    assert table.schema.field(name).type == pa.float64()


# Many slices of one sequence


def test_getitems():
    rle = Rle.from_ends([3, 5, 10], [1, 2, 3])
    batch = rle.getitems([2, 8, 12, 4], [7, 20, 15, 4])
    assert batch.keys.column_names == ["slice"] and pa.table(batch.keys).schema.field("slice").type == pa.uint64()
    assert content(batch) == [
        ((0,), [(0, 1, 1), (1, 3, 2), (3, 5, 3)]),
        ((1,), [(0, 2, 3)]),
        ((2,), []),
        ((3,), []),
    ]
    # Runs keep the source's split; they are not merged.
    assert runs(Rle([1, 1], [5, 5]).getitems([0], [2])[0]) == [(0, 1, 5), (1, 2, 5)]
    none = rle.getitems([], [])
    assert len(none) == 0 and none.dtype == "Int64" and pa.table(none.keys).num_rows == 0


@pytest.mark.parametrize(
    "starts, ends, text",
    [
        ([0, 1], [2], "starts and ends have different lengths (2 and 1)"),
        ([0, -1], [2, 2], "interval 1 [-1, 2) has a negative start or ends before it starts"),
        ([5], [4], "interval 0 [5, 4) has a negative start or ends before it starts"),
    ],
)
def test_getitems_errors(starts, ends, text):
    with pytest.raises(ValueError) as info:
        Rle.from_ends([3, 5, 10], [1, 2, 3]).getitems(starts, ends)
    assert str(info.value) == text


# Operators


def test_batches_combine_over_an_outer_join_padded_with_zero():
    a = by_chrom(("x", [2], [1]), ("y", [5], [1]))
    b = by_chrom(("y", [8], [10]), ("z", [3], [4]))
    assert content(a + b) == [
        (("x",), [(0, 2, 1)]),
        (("y",), [(0, 5, 11), (5, 8, 10)]),
        (("z",), [(0, 3, 4)]),
    ]
    assert content(a - b) == [
        (("x",), [(0, 2, 1)]),
        (("y",), [(0, 5, -9), (5, 8, -10)]),
        (("z",), [(0, 3, -4)]),
    ]
    # A key missing on one side compares against zeros.
    equal = a == b
    assert equal.dtype == "Boolean"
    assert content(equal) == [
        (("x",), [(0, 2, False)]),
        (("y",), [(0, 8, False)]),
        (("z",), [(0, 3, False)]),
    ]
    assert content(by_chrom(("x", [2], [0])) == by_chrom(("y", [1], [0]))) == [
        (("x",), [(0, 2, True)]),
        (("y",), [(0, 1, True)]),
    ]
    flags = RleBatch.from_rles({"c": ["p"]}, [Rle([2], [True])])
    other = RleBatch.from_rles({"c": ["q"]}, [Rle([1], [True])])
    assert content(flags & other) == [(("p",), [(0, 2, False)]), (("q",), [(0, 1, False)])]
    assert content(flags | other) == [(("p",), [(0, 2, True)]), (("q",), [(0, 1, True)])]


@pytest.mark.parametrize(
    "compute, expected",
    [
        (lambda b: b + 1, [(0, 2, 2), (2, 3, 5)]),
        (lambda b: 1 + b, [(0, 2, 2), (2, 3, 5)]),
        (lambda b: 1 - b, [(0, 2, 0), (2, 3, -3)]),
        (lambda b: b - 1, [(0, 2, 0), (2, 3, 3)]),
        (lambda b: 2 * b, [(0, 2, 2), (2, 3, 8)]),
        (lambda b: b / 2, [(0, 2, 0.5), (2, 3, 2.0)]),
        (lambda b: 8 / b, [(0, 2, 8.0), (2, 3, 2.0)]),
        (lambda b: b > 1, [(0, 2, False), (2, 3, True)]),
        (lambda b: 1 < b, [(0, 2, False), (2, 3, True)]),
        (lambda b: b == 4, [(0, 2, False), (2, 3, True)]),
    ],
)
def test_scalar_operands(compute, expected):
    batch = by_chrom(("x", [2, 1], [1, 4]), ("y", [], []))
    result = compute(batch)
    assert [key for key, _ in result.items()] == [("x",), ("y",)]
    assert runs(result[0]) == expected and runs(result[1]) == []


COMPARISONS = [operator.lt, operator.le, operator.gt, operator.ge, operator.eq, operator.ne]


@given(
    st.lists(
        st.lists(st.tuples(st.integers(1, 5), st.integers(0, 6)), min_size=1, max_size=12), min_size=1, max_size=4
    ),
    st.sampled_from([pa.int64(), pa.int8(), pa.uint16()]),
    st.integers(0, 6),
    st.sampled_from(COMPARISONS),
    st.booleans(),
)
def test_comparing_with_a_value_equals_comparing_each_sequence(sequences, dtype, value, compare, reflected):
    # Integer values compared with one value of their type take a fused
    # pass; each key's sequence compared alone takes the general one.
    rles = [Rle([r for r, _ in runs], pa.array([v for _, v in runs], dtype)) for runs in sequences]
    batch = RleBatch.from_rles({"k": list(range(len(rles)))}, rles)
    scalar = pa.scalar(value, dtype)
    result = compare(scalar, batch) if reflected else compare(batch, scalar)
    assert result.dtype == "Boolean" and len(result) == len(rles)
    for i, rle in enumerate(rles):
        alone = compare(scalar, rle) if reflected else compare(rle, scalar)
        assert runs(result[i]) == runs(alone)


def test_operand_types():
    ints = RleBatch.from_rles({"c": ["x"]}, [Rle([2], pa.array([3], pa.int32()))])
    floats = RleBatch.from_rles({"c": ["x", "y"]}, [Rle([1], [0.5]), Rle([1], [2.0])])
    total = ints + floats
    assert total.dtype == "Float64" and content(total) == [
        (("x",), [(0, 1, 3.5), (1, 2, 3.0)]),
        (("y",), [(0, 1, 2.0)]),
    ]
    whole = by_chrom(("x", [2], [3]))
    quotient = whole / by_chrom(("x", [2], [2]))
    assert quotient.dtype == "Float64" and content(quotient) == [(("x",), [(0, 2, 1.5)])]
    assert (ints == floats).dtype == "Boolean"
    assert (ints + 1).dtype == "Int64" and (ints * 1.5).dtype == "Float64"


def test_operator_errors():
    batch = by_chrom(("x", [2], [1]))
    for other in ({}, [1, 2], object()):
        with pytest.raises(TypeError) as info:
            batch + other
        assert str(info.value) == f"unsupported operand type: RleBatch and {type(other).__name__}"
    with pytest.raises(TypeError, match=r"^the batches' key columns have different names or types$"):
        batch + RleBatch.from_rles({"other": ["x"]}, [Rle([2], [1])])
    with pytest.raises(TypeError, match=r"^the batches' key columns have different names or types$"):
        batch + RleBatch.from_rles({"Chromosome": [1]}, [Rle([2], [1])])
    # Strings have no padding value: a key on one side only cannot be compared.
    words = RleBatch.from_rles({"c": ["x", "y"]}, [Rle([2], ["a"]), Rle([2], ["b"])])
    with pytest.raises(ValueError) as info:
        words == RleBatch.from_rles({"c": ["x"]}, [Rle([2], ["a"])])
    assert (
        str(info.value) == "key at output position 1: lengths differ (2 and 0) and the shorter side has no fill value"
    )
    same = words == RleBatch.from_rles({"c": ["y", "x"]}, [Rle([2], ["a"]), Rle([2], ["a"])])
    assert content(same) == [(("x",), [(0, 2, True)]), (("y",), [(0, 2, False)])]
    # Output keys take the left batch's key fields: a null cannot join a column declared without nulls.
    plain = by_chrom(("x", [1], [1]))
    nullable = RleBatch.from_rles({"Chromosome": [None, "x"]}, [Rle([1], [2]), Rle([1], [3])])
    with pytest.raises(ValueError):
        plain + nullable
    assert content(nullable + plain) == [((None,), [(0, 1, 2)]), (("x",), [(0, 1, 4)])]


def test_per_key_errors_name_the_output_position():
    a = by_chrom(("x", [1], [1]), ("y", [1], [2**63 - 1]))
    with pytest.raises(ValueError, match=r"^key at output position 1: .*overflow"):
        a + 1
    with pytest.raises(ValueError, match=r"^key at output position 1: .*overflow"):
        a + by_chrom(("y", [1], [1]))


keyed_sequences = st.dictionaries(
    st.sampled_from(["a", "b", "c", "d"]),
    st.lists(st.tuples(st.integers(1, 3), st.integers(-5, 5)), max_size=4),
    min_size=1,
    max_size=4,
)


def keyed(table):
    return RleBatch.from_rles(
        {"c": pa.array(list(table), pa.string())},
        [Rle([r for r, _ in pairs], pa.array([v for _, v in pairs], pa.int64())) for pairs in table.values()],
    )


@given(keyed_sequences, keyed_sequences, st.sampled_from(["+", "-", "*", "<", "=="]))
def test_operators_combine_each_key_like_its_sequences(left, right, symbol):
    func = {"+": operator.add, "-": operator.sub, "*": operator.mul, "<": operator.lt, "==": operator.eq}[symbol]
    result = func(keyed(left), keyed(right))
    order = list(left) + [k for k in right if k not in left]
    assert [key for key, _ in result.items()] == [(k,) for k in order]
    for (key,), rle in result.items():
        mine, theirs = keyed(left).get(key), keyed(right).get(key)
        assert rle.equals(func(empty() if mine is None else mine, empty() if theirs is None else theirs))


INTEGER_LIMITS = {
    "Int8": (pa.int8(), -128, 127),
    "UInt8": (pa.uint8(), 0, 255),
    "Int64": (pa.int64(), -(2**63), 2**63 - 1),
}


@given(
    st.dictionaries(
        st.sampled_from("abc"),
        st.lists(st.tuples(st.integers(1, 4), st.integers(-3, 3)), max_size=6),
        min_size=1,
        max_size=3,
    ),
    st.dictionaries(
        st.sampled_from("bcd"),
        st.lists(st.tuples(st.integers(1, 4), st.integers(-3, 3)), max_size=6),
        min_size=1,
        max_size=3,
    ),
    st.sampled_from(list(INTEGER_LIMITS)),
    st.sampled_from([operator.add, operator.sub, operator.mul]),
    st.sampled_from([0, 60, 2**62]),
)
def test_integer_arithmetic_equals_the_dense_positions(left, right, name, func, scale):
    # Integers of one type without nulls take a one-pass zip of both sides'
    # runs; the oracle is the arithmetic on every position, with a result the
    # type cannot hold reported as the overflow it is.
    dtype, low, high = INTEGER_LIMITS[name]

    def sequence(pairs):
        values = [min(max(v * scale + v, low), high) for _, v in pairs]
        return Rle([r for r, _ in pairs], pa.array(values, dtype))

    def dense(rle, length):
        out = [v for s, e, v in runs(rle) for _ in range(e - s)]
        return out + [0] * (length - len(out))

    a = RleBatch.from_rles({"c": list(left)}, [sequence(p) for p in left.values()])
    b = RleBatch.from_rles({"c": list(right)}, [sequence(p) for p in right.values()])
    expected = {}
    for key in list(left) + [k for k in right if k not in left]:
        x = sequence(left[key]) if key in left else empty(dtype)
        y = sequence(right[key]) if key in right else empty(dtype)
        length = max(len(x), len(y))
        expected[key] = (x, y, [func(p, q) for p, q in zip(dense(x, length), dense(y, length))])
    if any(not low <= v <= high for _, _, values in expected.values() for v in values):
        with pytest.raises(ValueError, match="overflow"):
            func(a, b)
        return
    result = func(a, b)
    assert [key for (key,), _ in result.items()] == list(expected)
    for (key,), rle in result.items():
        x, y, values = expected[key]
        alone = func(x, y)
        for out in (rle, alone):
            assert out.dtype == name and len(out) == len(values)
            assert dense(out, len(values)) == values
            assert all(p != q for p, q in zip(out.values.to_pylist(), out.values.to_pylist()[1:]))


def _long_sides(shape, n=60_000):
    """Two long sequences (run lengths and values) that the one-pass zip cuts
    into many pieces, shaped to stress where the pieces meet."""
    rng = np.random.default_rng(7)
    lengths = rng.integers(1, 5, n)
    if shape == "merging":  # values from two, so runs merge across every cut
        return (lengths, rng.integers(0, 2, n)), (rng.integers(1, 5, n), rng.integers(0, 2, n))
    if shape == "one value":  # every piece extends the single run before it
        return (lengths, np.arange(n) % 2), (lengths, 1 - np.arange(n) % 2)
    if shape == "same ends":  # a cut at every shared end
        return (lengths, rng.integers(-9, 9, n)), (lengths, rng.integers(-9, 9, n))
    # one run of the other side spans every piece, and outlasts the first
    return (lengths, rng.integers(-9, 9, n)), (np.array([lengths.sum() + 5]), np.array([3]))


@pytest.mark.parametrize("shape", ["merging", "one value", "same ends", "one long run"])
@pytest.mark.parametrize("func", [operator.add, operator.sub, operator.mul])
def test_integer_arithmetic_of_long_sequences_equals_the_dense_positions(shape, func):
    # Sequences of many thousand runs are zipped in pieces by several
    # workers; the result must not show where the pieces met.
    (la, va), (lb, vb) = _long_sides(shape)

    def dense(lengths, values, length):
        out = np.repeat(np.asarray(values, np.int64), lengths)
        return np.concatenate([out, np.zeros(length - len(out), np.int64)])

    length = max(la.sum(), lb.sum())
    expected = func(dense(la, va, length), dense(lb, vb, length))
    a, b = Rle(la, pa.array(va, pa.int64())), Rle(lb, pa.array(vb, pa.int64()))
    left = RleBatch.from_rles({"c": ["x", "y", "z"]}, [a, Rle(lb, pa.array(vb, pa.int64())), a])
    right = RleBatch.from_rles({"c": ["x", "w", "y"]}, [b, a, b])
    whole = func(left, right)
    assert [key for (key,), _ in whole.items()] == ["x", "y", "z", "w"]
    for out in (func(a, b), whole[0]):
        got = np.asarray(out.values)
        assert np.array_equal(dense(np.diff(np.asarray(out.ends), prepend=0), got, length), expected)
        assert not np.any(got[1:] == got[:-1])
    # The keys around a key cut into pieces keep their own runs.
    assert whole[2].equals(func(a, empty())) and whole[3].equals(func(empty(), a))


def test_overflow_in_a_late_piece_of_a_long_sequence_is_reported():
    lengths = np.ones(100_000, np.int64)
    values = np.zeros(100_000, np.int8)
    values[-3] = 100
    a = Rle(lengths, pa.array(values))
    with pytest.raises(ValueError, match="overflow"):
        a + a
    with pytest.raises(ValueError, match="overflow"):
        RleBatch.from_rles({"c": ["x", "y"]}, [a[:10], a]) * RleBatch.from_rles({"c": ["y"]}, [a])


VALUE_TYPES = {
    "Int64": (pa.int64(), [3, None, 1]),
    "Int32": (pa.int32(), [2, 5, None]),
    "UInt8": (pa.uint8(), [0, 7, 2]),
    "Float32": (pa.float32(), [1.5, None, -2.0]),
    "Float64": (pa.float64(), [0.0, 2.5, math.nan]),
    "Boolean": (pa.bool_(), [True, None, False]),
    "Utf8": (pa.string(), ["a", "b", None]),
}
BINARY_OPERATORS = [
    operator.add,
    operator.sub,
    operator.mul,
    operator.truediv,
    operator.and_,
    operator.or_,
    operator.lt,
    operator.le,
    operator.eq,
    operator.ne,
    operator.gt,
    operator.ge,
]
SCALARS = [2, 2.5, True, "a", None]


def typed_batch(dtype, keys, runs):
    """Key k holds runs[k] runs of lengths 1, 2, ... over the type's sample values."""
    arrow_type, sample = VALUE_TYPES[dtype]
    return RleBatch.from_rles(
        {"c": keys},
        [Rle(list(range(1, n + 1)), pa.array(sample[:n], arrow_type)) for n in runs],
    )


def outcome(compute):
    try:
        return compute(), None
    except (TypeError, ValueError) as error:
        return None, error


def assert_keys_match_sequences(batch_result, expected_by_key):
    """The batch's outcome is every key's sequence outcome: results or the first key's error."""
    result, error = batch_result
    failing = [(k, e) for k, (_, (_, e)) in enumerate(expected_by_key) if e is not None]
    if failing:
        assert error is not None, f"the sequences of key {failing[0][0]} fail: {failing[0][1]}"
        position, first = next((k, e) for k, e in failing if f"key at output position {k}: " in str(error))
        assert type(error) is type(first)
        assert str(error) == f"key at output position {position}: {first}"
        return
    assert error is None, error
    assert [key for key, _ in result.items()] == [(key,) for key, _ in expected_by_key]
    for (key, (rle, _)), (_, got) in zip(expected_by_key, result.items()):
        assert got.dtype == rle.dtype and got.equals(rle), key


@pytest.mark.parametrize("func", BINARY_OPERATORS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("left_type", sorted(VALUE_TYPES))
@pytest.mark.parametrize("right_type", sorted(VALUE_TYPES))
def test_batch_operators_compute_each_key_as_its_sequences_would(func, left_type, right_type):
    # Key x is on the left only, y on both (of different lengths), z on the right only.
    left = typed_batch(left_type, ["x", "y"], [2, 3])
    right = typed_batch(right_type, ["y", "z"], [2, 1])
    expected = []
    for key in ["x", "y", "z"]:
        mine, theirs = left.get(key), right.get(key)
        mine = empty(VALUE_TYPES[left_type][0]) if mine is None else mine
        theirs = empty(VALUE_TYPES[right_type][0]) if theirs is None else theirs
        expected.append((key, outcome(lambda: func(mine, theirs))))
    assert_keys_match_sequences(outcome(lambda: func(left, right)), expected)


@pytest.mark.parametrize("func", BINARY_OPERATORS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("dtype", sorted(VALUE_TYPES))
@pytest.mark.parametrize("scalar", SCALARS, ids=repr)
def test_batch_operators_with_a_scalar_compute_each_key_as_its_sequences_would(func, dtype, scalar):
    batch = typed_batch(dtype, ["x", "y"], [3, 1])
    for compute in (lambda operand: func(operand, scalar), lambda operand: func(scalar, operand)):
        expected = [(key, outcome(lambda: compute(rle))) for (key,), rle in batch.items()]
        assert_keys_match_sequences(outcome(lambda: compute(batch)), expected)


# Joins with a user function


def add(a, b):
    return pa.compute.add(pa.array(a), pa.array(b))


THIS = by_chrom(("w", [1], [1]), ("x", [2], [2]), ("y", [3], [3]))
OTHER = by_chrom(("y", [3], [30]), ("v", [1], [40]), ("x", [1], [20]))


@pytest.mark.parametrize(
    "how, expected",
    [
        ("outer", [("w", [(0, 1, 1)]), ("x", [(0, 1, 22), (1, 2, 2)]), ("y", [(0, 3, 33)]), ("v", [(0, 1, 40)])]),
        ("inner", [("x", [(0, 1, 22), (1, 2, 2)]), ("y", [(0, 3, 33)])]),
        ("left", [("w", [(0, 1, 1)]), ("x", [(0, 1, 22), (1, 2, 2)]), ("y", [(0, 3, 33)])]),
        # Matched keys follow this batch's order, not the other's.
        ("right", [("x", [(0, 1, 22), (1, 2, 2)]), ("y", [(0, 3, 33)]), ("v", [(0, 1, 40)])]),
    ],
)
def test_zip_with_join_kinds(how, expected):
    result = THIS.zip_with(OTHER, add, how=how, fill_self=0, fill_other=0)
    assert content(result) == [((key,), value) for key, value in expected]


def test_zip_with_fills_and_backends():
    seen = []

    def record(a, b):
        seen.append((list(a), list(b)))
        return np.asarray(a) * 100 + np.asarray(b)

    result = THIS.zip_with(OTHER, record, how="left", fill_self=7, fill_other=9, backend="numpy")
    assert content(result)[0] == (("w",), [(0, 1, 109)])
    assert sorted(seen) == sorted([([1], [9]), ([2, 2], [20, 9]), ([3], [30])])
    # A missing side without a fill value cannot be padded.
    with pytest.raises(ValueError, match=r"^key at output position 0: lengths differ \(1 and 0\)"):
        THIS.zip_with(OTHER, add, how="left")
    # Without common keys an inner join has no keys and no value type.
    none = THIS.zip_with(by_chrom(("q", [1], [1])), add, how="inner")
    assert len(none) == 0 and none.dtype == "Null"


@pytest.mark.parametrize("how", ["Outer", "OUTER", "full", "", 'a"b'])
def test_zip_with_how_is_checked(how):
    with pytest.raises(ValueError) as info:
        THIS.zip_with(OTHER, add, how=how)
    quoted = '"' + how.replace('"', '\\"') + '"'
    assert str(info.value) == "how must be 'outer', 'inner', 'left' or 'right', got " + quoted


def test_zip_with_argument_errors():
    with pytest.raises(TypeError):
        THIS.zip_with(Rle([1], [1]), add)
    with pytest.raises(ValueError):
        THIS.zip_with(OTHER, add, backend="spark")


class Refused(LookupError):
    pass


def test_a_callback_error_names_its_key():
    def picky(values, refused):
        if refused in pa.array(values).to_pylist():
            raise Refused("not that one")
        return values

    # Key v comes only from the other batch, last in the output.
    with pytest.raises(Refused) as info:
        THIS.zip_with(by_chrom(("v", [1], [40]), ("w", [1], [1])), lambda a, b: picky(b, 40), fill_self=0, fill_other=0)
    assert str(info.value) == "key at output position 3: not that one"
    with pytest.raises(Refused) as info:
        THIS.map(lambda v: picky(v, 3))
    assert str(info.value) == "key at output position 2: not that one"


# Per-key transforms


def test_map_applies_to_every_key():
    batch = by_chrom(("x", [1, 2], [1, 2]), ("y", [], []), ("z", [3], [-1]))
    doubled = batch.map(lambda v: np.asarray(v) * 2, backend="numpy")
    assert content(doubled) == [(("x",), [(0, 1, 2), (1, 3, 4)]), (("y",), []), (("z",), [(0, 3, -2)])]
    # Each result is merged.
    zeros = batch.map(lambda v: np.zeros(len(v), np.int64), backend="numpy")
    assert content(zeros) == [(("x",), [(0, 3, 0)]), (("y",), []), (("z",), [(0, 3, 0)])]
    # Without keys the value type is kept.
    floats = Rle([1], pa.array([1.0], pa.float32())).getitems([], [])
    assert len(floats) == 0 and floats.map(lambda v: [1]).dtype == "Float32"
    with pytest.raises(ValueError, match=r"^key at output position 0: "):
        batch.map(lambda v: [1])


@pytest.mark.parametrize(
    "transform",
    [
        lambda r: r.shift(2),
        lambda r: r.shift(-1),
        lambda r: r.shift(2, fill=None),
        lambda r: r.shift(1, fill=9),
        lambda r: r.reverse(),
    ],
)
def test_shift_and_reverse_apply_to_every_key(transform):
    batch = by_chrom(("x", [1, 2], [1, 2]), ("y", [], []), ("z", [3], [5]))
    result = transform(batch)
    assert [key for key, _ in result.items()] == [("x",), ("y",), ("z",)]
    for (_, rle), (_, before) in zip(result.items(), batch.items()):
        assert rle.equals(transform(before))


def test_shift_and_reverse_runs():
    batch = by_chrom(("x", [1, 2], [1, 2]), ("y", [], []))
    assert content(batch.shift(1, fill=9)) == [(("x",), [(0, 1, 9), (1, 2, 1), (2, 3, 2)]), (("y",), [])]
    assert content(batch.shift(-2)) == [(("x",), [(0, 1, 2), (1, 3, 0)]), (("y",), [])]
    assert content(batch.reverse()) == [(("x",), [(0, 2, 2), (2, 3, 1)]), (("y",), [])]


# Collapsing key columns


@pytest.mark.parametrize(
    "kwargs",
    [dict(drop="Strand"), dict(drop=["Strand"]), dict(keep=["Chromosome"]), dict(keep=("Chromosome",))],
)
def test_collapse_adds_up_the_strands(kwargs):
    result = STRANDED.collapse(**kwargs)
    assert result.keys.column_names == ["Chromosome"]
    assert content(result) == [
        (("chr1",), [(0, 2, 11), (2, 3, 12), (3, 4, 2)]),
        (("chr2",), [(0, 1, 7)]),
    ]


def test_collapse_keeping_every_column_merges_each_key():
    batch = RleBatch.from_rles({"c": ["a", "b"], "s": [1, 1]}, [Rle([1, 1], [5, 5]), Rle([2], [1])])
    assert content(batch.collapse(keep=["c", "s"])) == [(("a", 1), [(0, 2, 5)]), (("b", 1), [(0, 2, 1)])]
    assert content(batch.collapse(drop=[])) == [(("a", 1), [(0, 2, 5)]), (("b", 1), [(0, 2, 1)])]
    # Kept columns come in the order given.
    swapped = batch.collapse(keep=["s", "c"])
    assert swapped.keys.column_names == ["s", "c"] and [k for k, _ in swapped.items()] == [(1, "a"), (1, "b")]


@pytest.mark.parametrize(
    "op, dtype, expected",
    [
        ("sub", pa.int64(), [(0, 1, 4), (1, 2, 7)]),
        ("mul", pa.int64(), [(0, 1, 80), (1, 2, 0)]),
        ("div", pa.float64(), [(0, 1, 1.25), (1, 2, math.inf)]),
    ],
)
def test_collapse_folds_left_to_right(op, dtype, expected):
    # ((s0 op s1) op s2), the shorter sequences padded with zero.
    batch = RleBatch.from_rles(
        {"g": ["a", "b", "a", "a"], "s": [1, 1, 2, 3]},
        [
            Rle([2], pa.array([10], dtype)),
            Rle([1], pa.array([1], dtype)),
            Rle([1], pa.array([4], dtype)),
            Rle([1, 1], pa.array([2, 3], dtype)),
        ],
    )
    result = batch.collapse(keep=["g"], op=op)
    assert [key for key, _ in result.items()] == [("a",), ("b",)]
    assert runs(result[0]) == expected


def test_collapse_of_booleans():
    batch = RleBatch.from_rles({"g": ["a", "a"], "s": [1, 2]}, [Rle([2], [True]), Rle([1, 1], [False, True])])
    assert runs(batch.collapse(drop="s", op="and")[0]) == [(0, 1, False), (1, 2, True)]
    assert runs(batch.collapse(drop="s", op="or")[0]) == [(0, 2, True)]


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        (dict(), ValueError, "give exactly one of keep and drop"),
        (dict(keep=None, drop=None), ValueError, "give exactly one of keep and drop"),
        (dict(keep=["Chromosome"], drop="Strand"), ValueError, "give exactly one of keep and drop"),
        (dict(keep="Chromosome"), TypeError, None),
        (dict(drop=3), TypeError, "StrOrList"),
        (
            dict(drop="Strand", op="plus"),
            ValueError,
            "op must be 'add', 'sub', 'mul', 'div', 'and' or 'or', got \"plus\"",
        ),
        (
            dict(drop="Strand", op="Add"),
            ValueError,
            "op must be 'add', 'sub', 'mul', 'div', 'and' or 'or', got \"Add\"",
        ),
        (dict(keep=["Nope"]), ValueError, 'the batch has no key column "Nope"'),
        (dict(drop="Nope"), ValueError, 'the batch has no key column "Nope"'),
        (dict(drop=["Strand", "Nope"]), ValueError, 'the batch has no key column "Nope"'),
        (dict(keep=["Chromosome", "Chromosome"]), ValueError, 'key column "Chromosome" appears more than once'),
        (dict(keep=[]), ValueError, None),
    ],
)
def test_collapse_errors(kwargs, exc, text):
    with pytest.raises(exc) as info:
        STRANDED.collapse(**kwargs)
    if text is not None and exc is ValueError:
        assert str(info.value) == text
    elif text is not None:
        assert text in str(info.value)


# Joining batches end to end


def test_concat_of_batches():
    first = by_chrom(("x", [2], [1]), ("y", [1], [2]))
    second = by_chrom(("z", [1], [3]), ("x", [1, 2], [1, 4]))
    result = concat([first, second])
    assert isinstance(result, RleBatch)
    assert content(result) == [
        (("x",), [(0, 3, 1), (3, 5, 4)]),
        (("y",), [(0, 1, 2)]),
        (("z",), [(0, 1, 3)]),
    ]
    empty_batch = RleBatch.from_rles({"Chromosome": pa.array([], pa.string())}, [])
    assert content(concat([empty_batch, second, empty_batch])) == content(second)
    # One batch: the same keys, each sequence merged.
    assert content(concat([by_chrom(("x", [1, 1, 1], [5, 5, 6]))])) == [(("x",), [(0, 2, 5), (2, 3, 6)])]


MIXED = "concat needs a list of Rles or a list of RleBatches"


@pytest.mark.parametrize(
    "items, exc, text",
    [
        (lambda: [by_chrom(("x", [1], [1])), Rle([1], [1])], TypeError, MIXED),
        (lambda: [Rle([1], [1]), by_chrom(("x", [1], [1]))], TypeError, MIXED),
        (lambda: "ab", TypeError, MIXED),
        (
            lambda: [by_chrom(("x", [1], [1])), RleBatch.from_rles({"c": ["x"]}, [Rle([1], [1])])],
            TypeError,
            "the batches' key columns have different names or types",
        ),
    ],
)
def test_concat_errors(items, exc, text):
    with pytest.raises(exc) as info:
        concat(items())
    assert str(info.value) == text


def test_concat_of_no_items_is_an_empty_sequence():
    result = concat([])
    assert isinstance(result, Rle) and len(result) == 0 and result.dtype == "Null"


# Slices addressed by key


def test_slice_agg_with_one_key_column():
    batch = by_chrom(("chr1", [3, 2], [1, 2]), ("chr2", [4], [10]))
    assert batch.slice_agg(["chr2", "chr1", "chr9"], [0, 2, 0], [2, 5, 3], "sum").to_pylist() == [20, 5, 0]
    assert batch.slice_agg(pa.array(["chr9"]), [0], [3]).to_pylist() == [None]
    assert batch.slice_agg({"Chromosome": ["chr1"], "extra": [1]}, [0], [10], "max").to_pylist() == [2]
    assert batch.slice_agg([], [], [], "count").to_pylist() == []
    # Key values are cast to the key column's type.
    ints = RleBatch.from_rles({"k": pa.array([5], pa.int32())}, [Rle([2], [3])])
    assert ints.slice_agg([5, 6], [0, 0], [2, 2], "count").to_pylist() == [2, 0]


def test_slice_agg_with_two_key_columns():
    keys = pd.DataFrame({"Strand": ["-", "+", "-"], "Score": [1, 2, 3], "Chromosome": ["chr1", "chr2", "chr2"]})
    assert STRANDED.slice_agg(keys, [0, 0, 0], [3, 1, 1], "sum").to_pylist() == [30, 7, 0]
    with pytest.raises(ValueError) as info:
        STRANDED.slice_agg({"Chromosome": ["chr1"]}, [0], [1])
    assert str(info.value) == 'keys have no column "Strand"'
    with pytest.raises(ValueError) as info:
        STRANDED.slice_agg({"Chromosome": ["chr1"], "Strand": ["+"]}, [0, 1], [1, 2])
    assert str(info.value) == "keys and starts have different lengths (1 and 2)"
    with pytest.raises(ValueError):
        STRANDED.slice_agg({"Chromosome": ["chr1"], "Strand": ["+"]}, [0], [1], agg="mode")


INT_KEYED = RleBatch.from_rles({"k": pa.array([1, 2], pa.int32())}, [Rle([1], [5]), Rle([2], [1])])


@pytest.mark.parametrize(
    "call, column, key_type, given",
    [
        # Cast to the key type, these would silently match no key, or a key they do not name.
        (lambda: STRANDED.slice_agg({"Chromosome": [1], "Strand": ["+"]}, [0], [1]), "Chromosome", "Utf8", "Int64"),
        (lambda: INT_KEYED.slice_agg(["1"], [0], [1]), "k", "Int32", "Utf8"),
        (lambda: INT_KEYED.slice_agg([True], [0], [1]), "k", "Int32", "Boolean"),
        (lambda: STRANDED.get(("chr1", 1)), "Strand", "Utf8", "Int64"),
        (lambda: INT_KEYED.get("1"), "k", "Int32", "Utf8"),
    ],
)
def test_keys_of_another_kind_of_value_are_refused(call, column, key_type, given):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == f'key column "{column}" holds {key_type} values, which keys of type {given} cannot match'


def test_keys_of_the_same_kind_of_value_are_cast():
    assert INT_KEYED.slice_agg([2.0, None], [0, 0], [2, 2], "count").to_pylist() == [2, 0]
    assert INT_KEYED.get(2.0).equals(INT_KEYED[1])
    text_keys = pa.array(["chr2"], pa.large_string()).dictionary_encode()
    assert STRANDED.slice_agg({"Chromosome": text_keys, "Strand": ["+"]}, [0], [1]).to_pylist() == [7.0]


@pytest.mark.parametrize(
    "key, text",
    [(2.5, "value 2.5 cannot be represented as Int32"), (2**40, "value 1099511627776 cannot be represented as Int32")],
)
def test_keys_the_key_column_cannot_hold_are_refused(key, text):
    # Not truncated to another key, nor turned into a null that finds the null key.
    with_null = RleBatch.from_rles({"k": pa.array([2, None], pa.int32())}, [Rle([1], [5]), Rle([2], [1])])
    for batch in (INT_KEYED, with_null):
        with pytest.raises(ValueError, match=f"^{text}$"):
            batch.get(key)
        with pytest.raises(ValueError, match=f"^{text}$"):
            batch.slice_agg([key], [0], [1])


@pytest.mark.parametrize(
    "batch, keys, missing",
    [
        # A plain list only stands for the key column of a one-column batch.
        (lambda: STRANDED, ["chr1"], "Chromosome"),
        # A table is always matched by name.
        (lambda: by_chrom(("chr1", [1], [1])), {"chrom": ["chr1"]}, "Chromosome"),
        (lambda: by_chrom(("chr1", [1], [1])), pd.DataFrame({"Strand": ["chr1"]}), "Chromosome"),
    ],
)
def test_slice_agg_needs_the_key_columns_by_name(batch, keys, missing):
    with pytest.raises(ValueError) as info:
        batch().slice_agg(keys, [0], [1])
    assert str(info.value) == f'keys have no column "{missing}"'


# Keyed coverage


def test_coverage_by_key_groups_rows_by_first_appearance():
    keys = {"Chromosome": ["A", "B", "A"], "Strand": [1, 2, 1]}
    batch = coverage_by_key(keys, [0, 1, 4], [2, 3, 6])
    assert isinstance(batch, RleBatch) and batch.dtype == "Int64"
    assert content(batch) == [
        (("A", 1), [(0, 2, 1), (2, 4, 0), (4, 6, 1)]),
        (("B", 2), [(0, 1, 0), (1, 3, 1)]),
    ]
    assert pa.table(batch.keys).schema.field("Strand").type == pa.int64()


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        (dict(), [(0, 1, 1), (1, 2, 2), (2, 3, 0), (3, 5, 1)]),
        (dict(values=[5, 7, 9]), [(0, 1, 5), (1, 2, 12), (2, 3, 0), (3, 5, 9)]),
        (dict(values=[5, 7, 9], agg="count"), [(0, 1, 1), (1, 2, 2), (2, 3, 0), (3, 5, 1)]),
        (dict(values=[5, 7, 9], fill=None), [(0, 1, 5), (1, 2, 12), (2, 3, None), (3, 5, 9)]),
        (dict(values=[5, 7, 9], fill=-1), [(0, 1, 5), (1, 2, 12), (2, 3, -1), (3, 5, 9)]),
        (dict(values=[5, 7, 9], agg="max"), [(0, 1, 5), (1, 2, 7), (2, 3, 0), (3, 5, 9)]),
        (dict(values=[5, 7, 9], agg="max", fill=None), [(0, 1, 5), (1, 2, 7), (2, 3, None), (3, 5, 9)]),
        (dict(values=[5, 7, 9], agg="min", fill=None), [(0, 2, 5), (2, 3, None), (3, 5, 9)]),
        (dict(values=[5, 7, 9], agg="min", fill=-1), [(0, 2, 5), (2, 3, -1), (3, 5, 9)]),
        (dict(values=[1.5, 1.0, 2.0], agg="max"), [(0, 2, 1.5), (2, 3, 0.0), (3, 5, 2.0)]),
        (dict(values=["b", "c", "a"], agg="max", fill=None), [(0, 1, "b"), (1, 2, "c"), (2, 3, None), (3, 5, "a")]),
        (dict(values=["b", "c", "a"], agg="min"), [(0, 2, "b"), (2, 3, "0"), (3, 5, "a")]),
        (dict(values=[5, 7, 9], agg="count", fill=None), [(0, 1, 1), (1, 2, 2), (2, 3, 0), (3, 5, 1)]),
    ],
)
def test_coverage_by_key_aggregations(kwargs, expected):
    batch = coverage_by_key(["k", "k", "k"], [0, 1, 3], [2, 2, 5], **kwargs)
    assert content(batch) == [(("k",), expected)]


def test_coverage_by_key_value_types():
    assert coverage_by_key(["k"], [0], [2], pa.array([100], pa.int8())).dtype == "Int8"
    assert coverage_by_key(["k", "k"], [0, 0], [2, 2], pa.array([100, 100], pa.int8()))[0].values.to_pylist() == [-56]
    assert coverage_by_key(["k"], [0], [2], pa.array([1.5], pa.float32()), agg="max").dtype == "Float32"
    nothing = coverage_by_key({"c": pa.array([], pa.string())}, [], [])
    assert len(nothing) == 0 and nothing.keys.column_names == ["c"] and nothing.dtype == "Int64"
    # Sums without a fill keep the values' type; other aggregations have no key to take a type from.
    no_rows = dict(keys={"c": pa.array([], pa.string())}, starts=[], ends=[], values=pa.array([], pa.float32()))
    assert coverage_by_key(**no_rows).dtype == "Float32"
    assert coverage_by_key(**no_rows, agg="max").dtype == "Null"
    # Counts do not look at the values, nulls included.
    counted = coverage_by_key(["a", "a"], [0, 1], [2, 3], values=[1, None], agg="count")
    assert content(counted) == [(("a",), [(0, 1, 1), (1, 2, 2), (2, 3, 1)])]


def test_coverage_by_key_null_keys_are_equal():
    keys = {"c": ["a", None, None, "a"], "s": [None, 1, 1, None]}
    batch = coverage_by_key(keys, [0, 0, 1, 1], [1, 2, 3, 2])
    assert content(batch) == [(("a", None), [(0, 2, 1)]), ((None, 1), [(0, 1, 1), (1, 2, 2), (2, 3, 1)])]


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        (
            dict(keys=["a", "b", "c"], starts=[0, 1], ends=[1, 2]),
            ValueError,
            "keys and starts have different lengths (3 and 2)",
        ),
        (
            dict(keys=["a", "b", "c"], starts=[0, 1], ends=[1, 2], values=[1, 2], agg="max"),
            ValueError,
            "keys and starts have different lengths (3 and 2)",
        ),
        (
            dict(keys=["a", "b", "c"], starts=[0, 1], ends=[1, 2], values=[1, 2], fill=None),
            ValueError,
            "keys and starts have different lengths (3 and 2)",
        ),
        (
            dict(keys=["a", "b"], starts=[0, 1], ends=[1, 2], values=[1, None]),
            ValueError,
            "values must not contain nulls",
        ),
        (
            dict(keys=["a", "b"], starts=[0, 1], ends=[1, 2], values=[1, None], agg="max"),
            ValueError,
            "values must not contain nulls",
        ),
        (
            dict(keys=["a", "b"], starts=[0, 1], ends=[1, 2], values=[1, 2, 3]),
            ValueError,
            "values and starts have different lengths (3 and 2)",
        ),
        (dict(keys=["a"], starts=[0], ends=[1], agg="max"), ValueError, "this aggregation needs values"),
        (
            dict(keys="bad", starts=[0], ends=[1], agg="Sum"),
            ValueError,
            "agg must be 'sum', 'count', 'max' or 'min', got \"Sum\"",
        ),
        (
            dict(keys=["a", "b"], starts=[0, 3], ends=[1, 2]),
            ValueError,
            "interval 1 [3, 2) has a negative start or ends before it starts",
        ),
        (dict(keys=["a"], starts=[0], ends=[1], values=[True]), TypeError, "unsupported value type Boolean"),
    ],
)
def test_coverage_by_key_errors(kwargs, exc, text):
    with pytest.raises(exc) as info:
        coverage_by_key(**kwargs)
    assert str(info.value) == text


keyed_intervals = st.lists(
    st.tuples(
        st.sampled_from(["a", "b", None]),
        st.integers(0, 20),
        st.integers(0, 6),
        # Sums travel in 32 bits when every value and its negation fit there.
        st.one_of(st.integers(-5, 5), st.sampled_from([2**31 - 1, -(2**31 - 1), -(2**31), 2**40])),
    ),
    max_size=25,
)


@given(keyed_intervals, st.sampled_from(["count", "sum", "max", "min"]), st.sampled_from([..., None, -1]))
def test_coverage_by_key_matches_coverage_of_each_keys_rows(table, agg, fill):
    keys = pa.array([k for k, _, _, _ in table], pa.string())
    starts = [s for _, s, _, _ in table]
    ends = [s + w for _, s, w, _ in table]
    values = pa.array([v for _, _, _, v in table], pa.int64())
    extra = {} if fill is ... else {"fill": fill}
    batch = coverage_by_key({"k": keys}, starts, ends, values if agg != "count" else None, agg=agg, **extra)
    order = list(dict.fromkeys(k for k, _, _, _ in table))
    assert [key for key, _ in batch.items()] == [(k,) for k in order]
    for (key,), rle in batch.items():
        mine = [r for r, row in enumerate(table) if row[0] == key]
        expected = coverage(
            [starts[r] for r in mine],
            [ends[r] for r in mine],
            values.take(mine) if agg != "count" else None,
            agg=agg,
            **extra,
        )
        assert runs(rle) == runs(expected)


@pytest.mark.parametrize(
    "sizes",
    [(120_000, 110_000, 100_000), (300_000, 2_000, 1_000), tuple(np.geomspace(1_000, 40_000, 24).astype(int))],
    ids=["keys of similar size", "one key holds most rows", "24 keys of uneven sizes"],
)
@pytest.mark.parametrize("values", [None, "int64", "float64"])
def test_coverage_by_key_of_large_keys_matches_coverage_of_each_keys_rows(sizes, values):
    # Keys of similar size are sorted a key per worker and counted bucket by
    # bucket as they are sorted; a key holding most rows is sorted on all
    # workers and counted after. Many keys pass each worker's working
    # storage from key to key. All must give each key's own coverage.
    rng = np.random.default_rng(7)
    keys = np.repeat(np.array([f"k{i}" for i in range(len(sizes))]), sizes)
    order = rng.permutation(len(keys))
    keys = keys[order]
    starts = rng.integers(0, 4_000_000, len(keys))
    ends = starts + rng.integers(0, 400, len(keys))
    scores = rng.integers(-3, 4, len(keys))
    weights = None if values is None else pa.array(scores + (0.5 if values == "float64" else 0), values)
    batch = coverage_by_key({"k": keys}, starts, ends, weights)
    assert [key for key, _ in batch.items()] == [(k,) for k in dict.fromkeys(keys)]
    for (key,), rle in batch.items():
        mine = np.flatnonzero(keys == key)
        expected = coverage(starts[mine], ends[mine], None if weights is None else weights.take(mine))
        assert np.array_equal(rle.ends, expected.ends)
        assert np.array_equal(np.asarray(rle.values), np.asarray(expected.values))


# Long names alike in their first and last bytes and in size, so only their
# middles tell them apart.
LONG_NAME = "contig_{:05d}_of_the_assembly"


@pytest.mark.parametrize(
    "distinct, null_every, name",
    [(24, 7, "chr{}"), (24, 0, "chr{}"), (24, 997, LONG_NAME), (10_000, 0, "chr{}")],
    ids=["chromosomes and nulls", "chromosomes", "long names and a few nulls", "more names than a part numbers alone"],
)
@pytest.mark.parametrize("arranged", ["shuffled", "in runs", "in runs, then shuffled"])
@pytest.mark.parametrize("values", [None, "int64"])
def test_text_keys_over_many_rows_match_the_same_keys_as_numbers(distinct, null_every, name, arranged, values):
    # A text column of many rows is grouped part by part, each part naming
    # its keys in its own order; numbers go through the general grouping.
    # Both must give the same sequences, keys in order of first appearance.
    # A part whose first rows come in runs skips rows like the one before;
    # the last arrangement starts every part of 65,536 rows in runs.
    rng = np.random.default_rng(distinct + null_every)
    n = 300_000
    codes = rng.integers(0, distinct, n)
    if arranged == "in runs":
        codes = np.sort(codes)
    elif arranged == "in runs, then shuffled":
        starting = np.arange(n) % 65_536 < 2_000
        codes[starting] = np.sort(codes[starting])
    names = np.array([name.format(i) for i in range(distinct)], dtype=object)[codes]
    mask = (np.arange(n) % null_every == 3) if null_every else np.zeros(n, dtype=bool)
    text = pa.array(names, pa.string(), mask=mask)
    numbers = pa.array(codes, pa.int64(), mask=mask)
    starts = rng.integers(0, 1_000_000, n)
    ends = starts + rng.integers(0, 500, n)
    weights = None if values is None else pa.array(rng.integers(-3, 4, n), values)
    by_text = coverage_by_key({"k": text}, starts, ends, weights)
    by_number = coverage_by_key({"k": numbers}, starts, ends, weights)
    first = list(dict.fromkeys(text.to_pylist()))
    code_of = {name.format(i): i for i in range(distinct)}
    assert [key for (key,), _ in by_text.items()] == first
    assert [key for (key,), _ in by_number.items()] == [None if k is None else code_of[k] for k in first]
    for i in range(len(by_text)):
        assert np.array_equal(by_text[i].ends, by_number[i].ends)
        assert np.array_equal(np.asarray(by_text[i].values), np.asarray(by_number[i].values))


def test_heavy_batch_work_releases_the_interpreter_lock():
    rng = np.random.default_rng(0)
    n = 1_000_000
    starts = rng.integers(0, 50_000_000, n)
    keys = {"Chromosome": rng.integers(0, 24, n), "Strand": rng.integers(0, 2, n)}
    assert other_threads_run_during(lambda: coverage_by_key(keys, starts, starts + 100))
    batch = coverage_by_key(keys, starts, starts + 100)
    assert other_threads_run_during(lambda: batch + batch)
    assert other_threads_run_during(lambda: concat([batch, batch]))
    sequence = batch[0]
    windows = np.arange(0, len(sequence), 10)
    assert other_threads_run_during(lambda: sequence.getitems(windows, windows + 1000))


@pytest.mark.parametrize(
    "call",
    [
        lambda: RleBatch.from_rles({"a": [1]}, [None]),
        lambda: plan_many([Rle([1], [1]), None]),
        lambda: zip_many([None], print),
    ],
)
def test_none_in_a_list_of_rles_is_refused(call):
    with pytest.raises(TypeError, match="^rles must hold only Rle objects, got None$"):
        call()


@pytest.mark.parametrize("items", [lambda: STRANDED, lambda: b"", lambda: Rle([], pa.array([], pa.int64()))])
def test_concat_refuses_sequences_that_are_not_lists_of_items(items):
    with pytest.raises(TypeError, match="^concat needs a list of Rles or a list of RleBatches$"):
        concat(items())


def test_none_is_a_null_operand():
    assert (STRANDED == None).items()[0][1].values.to_pylist() == [None]  # noqa: E711
    assert (Rle([2], [1]) + None).values.to_pylist() == [None]
    assert len(None + STRANDED) == len(STRANDED)


def test_huge_positions_are_out_of_range():
    with pytest.raises(IndexError, match=f"^position {2**70} out of range for 3 keys$"):
        STRANDED[2**70]


def test_callback_errors_keep_classes_whose_constructor_takes_other_arguments():
    class Pair(Exception):
        def __init__(self, a, b):
            super().__init__(a, b)

    def fail(values):
        raise Pair(1, 2)

    with pytest.raises(Pair, match=r"^key at output position 0: \(1, 2\)$"):
        STRANDED.map(fail)


def test_callbacks_may_use_the_shared_thread_pool():
    # Callbacks run on the calling thread, so one that waits on Arrow's pool
    # (here a threaded group_by) cannot find every pool thread waiting for it.
    code = (
        "import pyarrow as pa\n"
        "from velkar import Rle, RleBatch\n"
        "batch = RleBatch.from_rles({'c': list(range(50))}, [Rle([3], [1])] * 50)\n"
        "def grouped(x):\n"
        "    t = pa.table({'a': pa.array(x), 'b': pa.array(x)})\n"
        "    t.group_by('a', use_threads=True).aggregate([('b', 'sum')])\n"
        "    return x\n"
        "assert len(batch.map(grouped, backend='pyarrow')) == 50\n"
    )
    subprocess.run([sys.executable, "-c", code], check=True, timeout=120)


@pytest.mark.parametrize("name", ["sum", "mean", "min", "max", "var", "std"])
def test_batch_reductions_report_errors_as_a_sequence_does(name):
    text = RleBatch.from_rles({"k": ["a", "b"]}, [Rle([2], ["x"]), Rle([1], ["y"])])
    with pytest.raises(TypeError) as info:
        getattr(text, name)()
    assert str(info.value) == "unsupported value type Utf8"
    nulls = RleBatch.from_rles({"k": ["a", "b"]}, [Rle([2], [1.0]), Rle([1], pa.array([None], pa.float64()))])
    with pytest.raises(ValueError) as info:
        getattr(nulls, name)()
    with pytest.raises(ValueError) as single:
        getattr(Rle([1], pa.array([None], pa.float64())), name)()
    assert str(info.value) == str(single.value)
