"""Dense reference: what a run-length sequence means, position by position."""

import numpy as np


def expand(runs, values):
    """The dense values of a sequence given as run lengths and values (lists)."""
    out = []
    for run, value in zip(runs, values):
        out.extend([value] * run)
    return out


def ends_of(runs):
    """Cumulative run ends of the non-empty runs."""
    return [int(e) for e, r in zip(np.cumsum(runs, dtype=np.int64), runs) if r > 0]


def plan(ends_a, ends_b):
    """Two-way plan from dense positions: segment ends and the covering run per side."""
    length = max([0] + list(ends_a[-1:]) + list(ends_b[-1:]))
    cuts = sorted(set(ends_a) | set(ends_b))
    idx_a = [int(np.searchsorted(ends_a, e - 1, side="right")) for e in cuts]
    idx_b = [int(np.searchsorted(ends_b, e - 1, side="right")) for e in cuts]
    assert not cuts or cuts[-1] == length
    return cuts, idx_a, idx_b
