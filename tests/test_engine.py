"""Runs the engine checks compiled beside the extension (error texts, type names)."""

import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def engine_tests():
    """The checks built with the extension under test: build/<wheel tag>/ of
    this interpreter, or build/sanitize-<wheel tag>/ under `make sanitize`."""
    prefix = "sanitize-" if os.environ.get("VELKAR_SANITIZE") == "1" else ""
    tag = f"cp{sys.version_info.major}{sys.version_info.minor}"
    candidates = ROOT.glob(f"build/{prefix}{tag}-{tag}*/velkar_engine_tests")
    return sorted(candidates, key=lambda p: p.stat().st_mtime)


def test_engine_checks_pass():
    candidates = engine_tests()
    assert candidates, "velkar_engine_tests not built: run `make build`"
    result = subprocess.run([str(candidates[-1])], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
