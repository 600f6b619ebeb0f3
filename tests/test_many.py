"""Functions over several sequences: concatenation and n-way combination."""

import numpy as np
import pyarrow as pa
import pytest

from velkar import Rle, concat, zip_many


def test_concat():
    joined = concat([Rle([2], ["a"]), Rle([1, 3], ["a", "b"])])
    assert joined.runs.to_pylist() == [3, 3] and joined.values.to_pylist() == ["a", "b"]
    empty = concat([])
    assert (len(empty), empty.dtype) == (0, "Null")
    assert concat((Rle([2], [1]),)).runs.to_pylist() == [2]
    assert concat([Rle([], pa.array([], pa.int64())), Rle([2], [1])]).ends.to_pylist() == [2]
    with pytest.raises(ValueError):
        concat([Rle([1], [1]), Rle([1], ["a"])])


@pytest.mark.parametrize("make", [lambda: "abc", lambda: [Rle([1], [1]), 3], lambda: 5, lambda: None])
def test_concat_refuses_anything_but_sequences(make):
    with pytest.raises(TypeError) as info:
        concat(make())
    assert str(info.value) == "concat needs a list of Rles or a list of RleBatches"


def test_zip_many():
    a = Rle([3], [1])
    b = Rle([1, 4], [10, 20])
    seen = []

    def total(*arrays):
        seen.append([x.to_pylist() for x in arrays])
        return np.sum([np.asarray(x) for x in arrays], axis=0)

    with pytest.raises(ValueError) as info:
        zip_many([a, b], total)
    assert str(info.value) == "lengths differ (3 and 5) and the shorter side has no fill value"
    padded = zip_many([a, b], total, fill=0)
    assert padded.to_dense().to_pylist() == [11, 21, 21, 20, 20]
    assert seen[-1] == [[1, 1, 0], [10, 20, 20]]
    assert zip_many([a, a, a], lambda *x: x[0], backend="numpy").equals(a)
    assert len(zip_many([], lambda: [])) == 0


def test_zip_many_errors():
    a = Rle([2], [1])
    with pytest.raises(ValueError, match="backend must be"):
        zip_many([a], lambda x: x, backend="pandas")
    with pytest.raises(ValueError, match="operation returned 2 values for 1 segments"):
        zip_many([a], lambda x: [1, 2])
    failure = RuntimeError("inside")

    def fail(*arrays):
        raise failure

    with pytest.raises(RuntimeError) as info:
        zip_many([a], fail)
    assert info.value is failure
    with pytest.raises(TypeError):
        zip_many("ab", lambda x: x)
