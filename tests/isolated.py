"""Runs code in a fresh interpreter, so that a crash or a hang fails one test
instead of ending the whole run."""

import subprocess
import sys
import textwrap


def run_isolated(code, timeout=120):
    """Runs `code` with `python -c`; fails unless it exits cleanly in time."""
    try:
        done = subprocess.run(
            [sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=timeout
        )
    except subprocess.TimeoutExpired as hung:
        raise AssertionError(f"no answer after {timeout} s:\n{hung.stderr or ''}") from None
    assert done.returncode == 0, f"exit status {done.returncode}:\n{done.stdout}\n{done.stderr}"
    return done.stdout
