"""Runs the engine checks compiled beside the extension (error texts, type names)."""

import pathlib
import subprocess

ROOT = pathlib.Path(__file__).resolve().parent.parent


def test_engine_checks_pass():
    candidates = sorted(ROOT.glob("build/*/velkar_engine_tests"), key=lambda p: p.stat().st_mtime)
    assert candidates, "velkar_engine_tests not built: run `make build`"
    result = subprocess.run([str(candidates[-1])], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
