"""Hypothesis strategies for random sequences."""

from hypothesis import strategies as st

run_lengths = st.integers(min_value=0, max_value=6)

value_kinds = {
    "int": st.one_of(st.none(), st.integers(min_value=-(2**63), max_value=2**63 - 1)),
    "float": st.one_of(st.none(), st.floats(allow_nan=True, allow_infinity=True)),
    "bool": st.one_of(st.none(), st.booleans()),
    "str": st.one_of(st.none(), st.text(alphabet="ab\u00e9\u4e2d\U0001f600", max_size=4)),
}


@st.composite
def sequences(draw, kind=None, max_runs=30):
    """(runs, values) lists of equal length with values of one kind."""
    kind = kind or draw(st.sampled_from(sorted(value_kinds)))
    n = draw(st.integers(min_value=0, max_value=max_runs))
    runs = draw(st.lists(run_lengths, min_size=n, max_size=n))
    values = draw(st.lists(value_kinds[kind], min_size=n, max_size=n))
    return runs, values


@st.composite
def run_ends(draw, max_runs=20):
    """A valid list of strictly increasing positive run ends."""
    runs = draw(st.lists(st.integers(min_value=1, max_value=5), max_size=max_runs))
    ends, total = [], 0
    for run in runs:
        total += run
        ends.append(total)
    return ends
