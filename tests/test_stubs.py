"""The type stubs describe what the module really has."""

import ast
import inspect
import os
import pathlib
import re
import subprocess
import sys

import _velkar
import pytest

import velkar
import velkar.dask
from velkar import Array, Rle, RleBatch, Table

ROOT = pathlib.Path(__file__).resolve().parent.parent
# _velkar's classes and functions; Array and Table are velkar's, as at run time.
STUB = ROOT / "python" / "_velkar.pyi"
PACKAGE_STUB = ROOT / "velkar" / "__init__.pyi"
ALLOWLIST = ROOT / "tests" / "stubtest_allowlist.txt"


def stub_members():
    classes, functions = {}, set()
    for path in (STUB, PACKAGE_STUB):
        for node in ast.parse(path.read_text()).body:
            if isinstance(node, ast.ClassDef):
                classes[node.name] = {
                    item.name if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)) else item.target.id
                    for item in node.body
                    if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef, ast.AnnAssign))
                }
            elif isinstance(node, ast.FunctionDef) and path == STUB:
                functions.add(node.name)
    return classes, functions


def runtime_members(cls):
    return {name for name in vars(cls) if not name.startswith("_") or name in DUNDERS}


DUNDERS = {
    "__init__",
    "__len__",
    "__bool__",
    "__getitem__",
    "__array__",
    "__arrow_c_array__",
    "__arrow_c_schema__",
    "__arrow_c_stream__",
    "__add__",
    "__radd__",
    "__sub__",
    "__rsub__",
    "__mul__",
    "__rmul__",
    "__truediv__",
    "__rtruediv__",
    "__and__",
    "__rand__",
    "__or__",
    "__ror__",
    "__lt__",
    "__le__",
    "__eq__",
    "__ne__",
    "__gt__",
    "__ge__",
    "__neg__",
    "__invert__",
    "__iter__",
    "__reversed__",
    "__contains__",
    "__array_ufunc__",
}


def test_stub_lists_every_public_member():
    classes, functions = stub_members()
    assert runtime_members(Rle) <= classes["Rle"]
    for cls in (RleBatch, Array, Table):  # not constructible from Python
        assert runtime_members(cls) - {"__init__"} <= classes[cls.__name__]
    public_functions = {n for n, v in vars(_velkar).items() if callable(v) and not isinstance(v, type)}
    assert public_functions == functions


def test_public_methods_have_docstrings():
    for cls in (Rle, RleBatch, Array, Table):
        for name in runtime_members(cls) - DUNDERS:
            assert getattr(cls, name).__doc__, f"{cls.__name__}.{name} has no docstring"


# A line nanobind puts first in a property's docstring: "(self) -> int".
NANOBIND_SIGNATURE = re.compile(r"\(self\)( -> .+)?")


def stub_docstrings():
    """(qualified name, stub docstring, runtime docstring) of every docstring in the stubs."""
    found = []
    for path, module in ((STUB, _velkar), (PACKAGE_STUB, velkar), (ROOT / "velkar" / "dask.pyi", velkar.dask)):
        for node in ast.parse(path.read_text()).body:
            if not isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                continue
            members = [(node.name, node, module)]
            if isinstance(node, ast.ClassDef):
                owner = getattr(module, node.name)
                members += [
                    (f"{node.name}.{item.name}", item, owner) for item in node.body if isinstance(item, ast.FunctionDef)
                ]
            for name, item, owner in members:
                if not ast.get_docstring(item):
                    continue
                runtime = getattr(owner, item.name)
                runtime = runtime.fget if isinstance(runtime, property) else runtime
                found.append((name, ast.get_docstring(item), inspect.getdoc(runtime) or ""))
    return found


@pytest.mark.parametrize("name, stub, runtime", stub_docstrings(), ids=[name for name, _, _ in stub_docstrings()])
def test_stub_docstrings_open_the_runtime_ones(name, stub, runtime):
    # What an editor shows from the stubs is the opening of what help() shows.
    lines = runtime.splitlines()
    while lines and NANOBIND_SIGNATURE.fullmatch(lines[0]):
        lines.pop(0)
    paragraphs = stub.split("\n\n")
    assert "\n".join(lines).strip().split("\n\n")[: len(paragraphs)] == paragraphs


# mypy reads the package's Python modules too, and two optional libraries have no stubs.
STUBTEST_CONFIG = """\
[mypy]
[mypy-pyBigWig]
ignore_missing_imports = True
[mypy-tqdm]
ignore_missing_imports = True
"""


@pytest.mark.skipif(os.environ.get("VELKAR_SANITIZE") == "1", reason="type checkers run without sanitizers")
def test_stubtest_finds_stubs_and_runtime_alike(tmp_path):
    # mypy's stubtest imports _velkar, _velkar_io, _velkar_alignments and velkar and compares every name, signature,
    # property and class of the installed stubs with them; the allow-list names each
    # known difference and why. Run outside the source tree, so the installed package is
    # the one compared.
    (tmp_path / "mypy.ini").write_text(STUBTEST_CONFIG)
    result = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy.stubtest",
            "--mypy-config-file",
            "mypy.ini",
            "--allowlist",
            str(ALLOWLIST),
            "_velkar",
            "_velkar_io",
            "_velkar_alignments",
            "velkar",
        ],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=900,
    )
    assert result.returncode == 0, result.stdout + result.stderr
