"""Operators between sequences and with single values."""

import math
import operator
from decimal import Decimal

import numpy as np
import oracle
import pandas as pd
import pyarrow as pa
import pytest
from hypothesis import given
from hypothesis import strategies as st
from threads import other_threads_run_during

from velkar import Rle, RleBatch, concat

RLE = Rle([2, 3], [1, 2])


def values(rle):
    return rle.values.to_pylist()


def test_scalar_operands_keep_their_side():
    assert values(RLE + 1) == [2, 3] and (RLE + 1).runs.to_pylist() == [2, 3]
    assert values(1 + RLE) == [2, 3]
    assert values(10 - RLE) == [9, 8]
    assert values(RLE - 10) == [-9, -8]
    assert values(RLE + [5]) == [6, 7]
    assert values(RLE * np.int32(3)) == [3, 6]


def test_true_division():
    half = RLE / 2
    assert half.dtype == "Float64" and values(half) == [0.5, 1.0]
    assert values(RLE / 0) == [math.inf]
    f32 = Rle([2], pa.array([3.0], pa.float32()))
    assert (f32 / f32).dtype == "Float32"
    assert values(Rle([1], [0.0]) / 0.0)[0] != values(Rle([1], [0.0]) / 0.0)[0]  # NaN


@pytest.mark.parametrize(
    "left, right, dtype",
    [
        (pa.array([1], pa.int32()), 1, "Int64"),
        (pa.array([1.0], pa.float32()), 2.0, "Float64"),
        (pa.array([True]), True, "Boolean"),
        (pa.array([1], pa.int8()), pa.array([1], pa.uint64()), "Int64"),
        (pa.array([1], pa.int32()), pa.array([1.0], pa.float32()), "Float64"),
        (pa.array([1], pa.int64()), 2**70, "Float64"),
    ],
)
def test_operands_meet_at_their_common_type(left, right, dtype):
    lhs = Rle([1], left)
    rhs = Rle([1], right) if isinstance(right, pa.Array) else right
    op = operator.and_ if dtype == "Boolean" else operator.add
    assert op(lhs, rhs).dtype == dtype
    assert (lhs == rhs).dtype == "Boolean"


def test_shorter_side_is_padded():
    long = Rle([5], pa.array([4], pa.int32()))
    short = Rle([3], pa.array([1], pa.int32()))
    total = long + short
    assert total.to_dense().to_pylist() == [5, 5, 5, 4, 4]
    assert (Rle([2, 1], [1, 2]) + Rle([3], [10])).values.to_pylist() == [11, 12]
    flags = Rle([3], [True]) | Rle([1], [False])
    assert flags.to_dense().to_pylist() == [True, True, True]
    with pytest.raises(ValueError) as info:
        Rle([5], ["a"]) + Rle([3], ["b"])
    assert str(info.value) == "lengths differ (5 and 3) and the shorter side has no fill value"


def test_comparisons_return_sequences():
    assert (RLE > 1).values.to_pylist() == [False, True]
    assert (5 < RLE).dtype == "Boolean"
    same = RLE == RLE
    assert same.values.to_pylist() == [True] and same.num_runs == 1
    assert (Rle([1, 1], [1, None]) == Rle([2], [1])).values.to_pylist() == [True, None]
    assert (RLE != 1).values.to_pylist() == [False, True]
    with pytest.raises(TypeError):
        bool(RLE == RLE)
    with pytest.raises(TypeError):
        hash(RLE)


def test_float_comparisons_use_total_order():
    a = Rle([1] * 4, [0.0, -0.0, math.nan, math.inf])
    b = Rle([1] * 4, [-0.0, -0.0, math.nan, math.nan])
    assert (a == b).to_dense().to_pylist() == [False, True, True, False]
    assert (a > b).to_dense().to_pylist() == [True, False, False, False]
    assert (a < b).to_dense().to_pylist() == [False, False, False, True]


def test_logical_operators_use_kleene_logic():
    a = Rle([1] * 3, [True, False, None])
    assert (a & Rle([3], [None])).to_dense().to_pylist() == [None, False, None]
    assert (a | Rle([3], [None])).to_dense().to_pylist() == [True, None, None]
    assert (~a).to_dense().to_pylist() == [False, True, None]


def test_unary_minus():
    assert values(-RLE) == [-1, -2]
    with pytest.raises(ValueError, match="overflow"):
        -Rle([1], [-(2**63)])


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (
            lambda: RLE & 1,
            ValueError,
            "Invalid argument error: logical operations need boolean values, got Int64 and Int64",
        ),
        (
            lambda: Rle([1], [True]) & RLE,
            ValueError,
            "Invalid argument error: logical operations need boolean values, got Boolean and Int64",
        ),
        (lambda: ~RLE, ValueError, "Invalid argument error: ~ needs boolean values, got Int64"),
        (lambda: RLE + {}, TypeError, "unsupported operand type: Rle and dict"),
        (lambda: RLE + pd.DataFrame({"a": [1]}), TypeError, "unsupported operand type: Rle and DataFrame"),
        (lambda: RLE + [1, 2], TypeError, "unsupported operand type: Rle and list"),
        (lambda: [1, 2] + RLE, TypeError, "unsupported operand type: Rle and list"),
        (lambda: RLE + object(), TypeError, "unsupported operand type: Rle and object"),
        (lambda: Rle([1], [2**62]) * 4, ValueError, None),
    ],
)
def test_operator_errors(call, exc, text):
    with pytest.raises(exc) as info:
        call()
    if text is not None:
        assert str(info.value) == text


def test_integer_overflow_is_an_error():
    with pytest.raises(ValueError, match="overflow"):
        Rle([1], [2**63 - 1]) + 1


def test_integers_meeting_floats_round_to_the_nearest_float():
    assert values(Rle([1], [1.0]) + (2**53 + 1)) == [float(2**53 + 1) + 1.0]
    assert values(Rle([1], [2**53 + 1]) * Rle([1], [1.0])) == [float(2**53 + 1)]
    assert values(Rle([1], [2**53 + 1]) / 1) == [float(2**53 + 1)]


@pytest.mark.parametrize(
    "call, text",
    [
        (
            lambda: Rle([1], pa.array([2**64 - 1], pa.uint64())) + 1,
            "value 18446744073709551615 cannot be represented as Int64",
        ),
        (
            lambda: 1 - Rle([1], pa.array([2**63], pa.uint64())),
            "value 9223372036854775808 cannot be represented as Int64",
        ),
        (
            lambda: Rle([1], pa.array([2**64 - 1], pa.uint64())) == Rle([1], pa.array([1], pa.int8())),
            "value 18446744073709551615 cannot be represented as Int64",
        ),
        (
            lambda: Rle([1], pa.array([Decimal("1.50")], pa.decimal128(10, 2))) + Rle([1], pa.array([1], pa.int8())),
            "value 1.50 cannot be represented as Int64",
        ),
        (lambda: RLE / Rle([2], ["abc"]), 'value "abc" cannot be represented as Float64'),
    ],
)
def test_an_operand_that_does_not_fit_the_computed_type_is_an_error(call, text):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == text


def test_operators_do_not_mutate_operands():
    a = Rle([2, 3], [1, 1])
    before = (a.runs.to_pylist(), a.values.to_pylist())
    _ = a + a, a == a, -a, a / 2
    assert (a.runs.to_pylist(), a.values.to_pylist()) == before
    for name in ("__floordiv__", "__mod__", "__pow__", "__xor__"):
        assert not hasattr(a, name)


@pytest.mark.parametrize(
    "make",
    [lambda: Rle([2, 3], [1, 1]), lambda: RleBatch.from_rles({"c": ["a"]}, [Rle([1], [1])])],
    ids=["Rle", "RleBatch"],
)
@pytest.mark.parametrize(
    "use, text", [(iter, "is not iterable"), (reversed, "is not reversible"), (lambda x: 1 in x, "is not a container")]
)
def test_neither_iterable_nor_a_container(make, use, text):
    # Item access would otherwise let Python walk every position.
    obj = make()
    with pytest.raises(TypeError) as info:
        use(obj)
    # Python's own message, which names the class with its module from 3.13 on.
    assert str(info.value) in (f"'{type(obj).__name__}' object {text}", f"'_velkar.{type(obj).__name__}' object {text}")


NUMERIC = {
    "Int8": (pa.int8(), np.int8),
    "Int32": (pa.int32(), np.int32),
    "Int64": (pa.int64(), np.int64),
    "UInt8": (pa.uint8(), np.uint8),
    "UInt64": (pa.uint64(), np.uint64),
    "Float32": (pa.float32(), np.float32),
    "Float64": (pa.float64(), np.float64),
}
OPERATORS = {
    "+": operator.add,
    "-": operator.sub,
    "*": operator.mul,
    "/": operator.truediv,
    "<": operator.lt,
    "<=": operator.le,
    "==": operator.eq,
    "!=": operator.ne,
    ">": operator.gt,
    ">=": operator.ge,
}


def small_sequence(dtype):
    low = 0 if dtype.startswith("UInt") else -10
    return st.lists(st.tuples(st.integers(1, 4), st.integers(low, 10)), max_size=8)


@st.composite
def operand_pairs(draw):
    left_type = draw(st.sampled_from(sorted(NUMERIC)))
    right_type = draw(st.sampled_from(sorted(NUMERIC)))
    return left_type, draw(small_sequence(left_type)), right_type, draw(small_sequence(right_type))


def common(left, right):
    if left == right:
        return NUMERIC[left][1]
    if left.startswith("Float") or right.startswith("Float"):
        return np.float64
    return np.int64


@given(operand_pairs(), st.sampled_from(sorted(OPERATORS)))
def test_operators_match_dense_arithmetic_with_zero_padding(pair, symbol):
    left_type, left_runs, right_type, right_runs = pair
    left = Rle([r for r, _ in left_runs], pa.array([v for _, v in left_runs], NUMERIC[left_type][0]))
    right = Rle([r for r, _ in right_runs], pa.array([v for _, v in right_runs], NUMERIC[right_type][0]))
    length = max(len(left), len(right))
    kind = common(left_type, right_type)
    x = np.zeros(length, kind)
    y = np.zeros(length, kind)
    x[: len(left)] = oracle.expand(left.runs.to_pylist(), left.values.to_pylist())
    y[: len(right)] = oracle.expand(right.runs.to_pylist(), right.values.to_pylist())
    if symbol == "/" and np.issubdtype(kind, np.integer):
        x, y = x.astype(np.float64), y.astype(np.float64)
    if symbol == "-" and kind == np.uint8 and (x < y).any():
        with pytest.raises(ValueError, match="overflow"):
            OPERATORS[symbol](left, right)
        return
    if symbol in "+-*" and kind in (np.int8, np.uint8, np.uint64):
        wide = OPERATORS[symbol](x.astype(np.float64), y.astype(np.float64))
        info = np.iinfo(kind)
        if ((wide < info.min) | (wide > info.max)).any():
            with pytest.raises(ValueError, match="overflow"):
                OPERATORS[symbol](left, right)
            return
    with np.errstate(divide="ignore", invalid="ignore"):
        expected = OPERATORS[symbol](x, y)
    result = OPERATORS[symbol](left, right)
    assert result.is_merged()
    got = np.asarray(result.to_dense(), dtype=expected.dtype) if length else np.zeros(0, expected.dtype)
    np.testing.assert_array_equal(got, expected)


def test_heavy_sequence_work_releases_the_interpreter_lock():
    rng = np.random.default_rng(0)
    a, b = (Rle(rng.integers(1, 10, 1_000_000), rng.random(1_000_000)) for _ in range(2))
    assert other_threads_run_during(lambda: a + b)
    assert other_threads_run_during(lambda: -a)
    assert other_threads_run_during(lambda: a.cast("Float32"))
    assert other_threads_run_during(lambda: concat([a, b]))
    assert other_threads_run_during(lambda: a.to_dense())


def test_an_operand_failing_to_convert_raises_its_own_error():
    # Only "not a value" makes an operand unsupported; other failures go on.
    class Exhausting:
        def to_numpy(self):
            raise MemoryError

    with pytest.raises(MemoryError):
        Rle([1], [1]) + Exhausting()
    with pytest.raises(TypeError, match="^unsupported operand type: Rle and object$"):
        Rle([1], [1]) + object()


# Floats whose arithmetic and merging go wrong first: signed zeros (distinct runs), NaN
# (equal to itself when merging), infinities, the smallest and largest Float32.
AWKWARD = [0.0, -0.0, math.nan, math.nan, math.inf, -math.inf, 1.5, 1e-45, 3.4e38, 0.0]


def bits(values, dtype):
    """Float values as integers holding their bits."""
    return values.view(np.uint32 if dtype == np.float32 else np.uint64)


def float_batch(dtype, keys, seed):
    rng = np.random.default_rng(seed)
    rles = [Rle(rng.integers(1, 4, len(AWKWARD)), pa.array(rng.permutation(AWKWARD), dtype)) for _ in keys]
    return RleBatch.from_rles({"chrom": keys}, rles)


@pytest.mark.parametrize("symbol", ["+", "-", "*", "/"])
@pytest.mark.parametrize(
    ("left_type", "right", "result_type"),
    [
        ("Float32", 2.0, np.float64),  # a Python float is Float64
        ("Float64", -0.0, np.float64),
        ("Float32", math.nan, np.float64),
        ("Float64", math.inf, np.float64),
        ("Float64", 3, np.float64),
        ("Float32", "Float64", np.float64),  # a batch: keys a, b against b, c
        ("Float32", "Float32", np.float32),
    ],
)
def test_float_batches_match_dense_arithmetic_bit_for_bit(symbol, left_type, right, result_type):
    batch = float_batch(NUMERIC[left_type][0], ["a", "b"], 1)
    other = float_batch(NUMERIC[right][0], ["b", "c"], 2) if isinstance(right, str) else right
    for a, b in ((batch, other), (other, batch)):
        result = OPERATORS[symbol](a, b)
        assert result.dtype == ("Float32" if result_type == np.float32 else "Float64")
        for (key,), rle in result.items():
            assert rle.is_merged()
            dense = []
            for side in (a, b):
                if not isinstance(side, RleBatch):  # a single value everywhere
                    dense.append(np.full(len(rle), side, result_type))
                    continue
                own = np.zeros(len(rle), result_type)  # a key the side lacks, or its end, reads 0
                if side.get(key) is not None:
                    values = np.asarray(side.get(key).to_dense())
                    own[: len(values)] = values
                dense.append(own)
            with np.errstate(all="ignore"):
                expected = OPERATORS[symbol](*dense)
            got = np.asarray(rle.to_dense(), result_type)
            # NaN's sign and payload differ between implementations (numpy's vector loops
            # among them); every other value, signed zeros included, is equal bit for bit.
            np.testing.assert_array_equal(np.isnan(got), np.isnan(expected))
            number = ~np.isnan(expected)
            np.testing.assert_array_equal(bits(got[number], result_type), bits(expected[number], result_type))
