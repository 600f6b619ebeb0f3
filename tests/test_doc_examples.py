"""The examples of the pages for users of other tools run, and print what the pages show.

`>>>` blocks (```pycon) run as doctests, one namespace per page, in order; the `$ ` lines of
```console blocks run as commands whose output must match the lines shown under them (split
on whitespace, so the pages may align columns with spaces). Both run in a directory holding
the small files below, which the pages describe, and reads.bam. ```sh and ```python blocks are not run:
they are for commands and calls the pages describe without running them.
"""

import doctest
import gzip
import io
import os
import pathlib
import re
import shlex
import subprocess
import sys

import pysam
import pytest

import velkar

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGES = sorted((ROOT / "docs" / "coming-from").glob("*.md"))
FILES = {
    "genome.sizes": "chr1\t1000\nchr2\t500\n",
    "reads.bed.gz": (
        "chr1\t100\t150\tr1\t0\t+\nchr1\t120\t170\tr2\t0\t-\nchr1\t130\t180\tr3\t0\t+\n"
        "chr1\t400\t450\tr4\t0\t-\nchr2\t10\t60\tr5\t0\t+\nchr2\t50\t100\tr6\t0\t+\n"
    ),
    "input.bed.gz": "chr1\t100\t160\tc1\t0\t+\nchr1\t300\t350\tc2\t0\t-\nchr2\t20\t70\tc3\t0\t+\n",
    "peaks.bed": "chr1\t90\t200\tpeak1\nchr1\t380\t460\tpeak2\nchr2\t0\t120\tpeak3\n",
    "genes.bed": "chr1\t100\t200\tgeneA\t0\t+\nchr1\t380\t480\tgeneB\t0\t-\nchr2\t0\t100\tgeneC\t0\t+\n",
}
FENCE = re.compile(r"^```(\w+)\n(.*?)^```", re.DOTALL | re.MULTILINE)
# The subprocesses import the same velkar package as the tests.
ENV = dict(os.environ, PYTHONPATH=str(pathlib.Path(velkar.__file__).resolve().parent.parent))


def write_bam(folder):
    """reads.bam (sorted, indexed): the reads of reads.bed.gz, 50M each, plus a duplicate of
    the first (flag 1024), which velkar leaves out by default."""
    sam = ["@HD\tVN:1.6\tSO:coordinate"]
    sam += [
        f"@SQ\tSN:{name}\tLN:{length}" for name, length in (line.split() for line in FILES["genome.sizes"].splitlines())
    ]
    reads = [line.split("\t") for line in FILES["reads.bed.gz"].splitlines()]
    reads.insert(1, [*reads[0][:3], "r1dup", "0", "+"])
    for chrom, start, _, name, _, strand in reads:
        flag = (16 if strand == "-" else 0) | (1024 if name.endswith("dup") else 0)
        sam.append(f"{name}\t{flag}\t{chrom}\t{int(start) + 1}\t60\t50M\t*\t0\t0\t{'A' * 50}\t*")
    (folder / "reads.sam").write_text("\n".join(sam) + "\n")
    with pysam.AlignmentFile(str(folder / "reads.sam")) as src:
        with pysam.AlignmentFile(str(folder / "reads.bam"), "wb", template=src) as out:
            for read in src:
                out.write(read)
    pysam.index(str(folder / "reads.bam"))
    (folder / "reads.sam").unlink()


@pytest.fixture
def example_dir(tmp_path, monkeypatch):
    for name, text in FILES.items():
        data = text.encode()
        (tmp_path / name).write_bytes(gzip.compress(data) if name.endswith(".gz") else data)
    write_bam(tmp_path)
    monkeypatch.chdir(tmp_path)
    return tmp_path


def blocks(page):
    """(kind, line number, text) of each fenced block, in page order."""
    text = page.read_text()
    return [(m.group(1), text.count("\n", 0, m.start()) + 1, m.group(2)) for m in FENCE.finditer(text)]


def commands(block):
    """(command line, expected output lines, each split on whitespace) of each `$ ` line."""
    found = []
    for line in block.splitlines():
        if line.startswith("$ "):
            found.append((line[2:], []))
        elif line.strip():
            found[-1][1].append(line.split())
    return found


def run_command(page, line, expected):
    program, *args = shlex.split(line)
    assert program in {"velkar", "cat", "zcat"}, f"{page.name} runs {line!r}"
    argv = [sys.executable, "-m", "velkar", *args] if program == "velkar" else [program, *args]
    result = subprocess.run(argv, env=ENV, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, f"{page.name}: {line}\n{result.stderr}"
    assert [out.split() for out in result.stdout.splitlines()] == expected, f"{page.name}: {line}\n{result.stdout}"


def test_every_tool_has_a_page():
    assert {page.stem for page in PAGES} >= {"deeptools", "bedtools", "mosdepth", "bioconductor"}


@pytest.mark.parametrize("page", PAGES, ids=lambda p: p.stem)
def test_examples(page, example_dir):
    """Every block of the page in order: later examples read the files earlier ones write."""
    kinds = [kind for kind, _, _ in blocks(page)]
    assert "pycon" in kinds and "console" in kinds, f"{page.name} lacks runnable examples"
    parser, globs, report = doctest.DocTestParser(), {}, io.StringIO()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    for kind, lineno, block in blocks(page):
        if kind == "pycon":
            test = parser.get_doctest(block, globs, page.name, str(page), lineno)
            runner.run(test, out=report.write, clear_globs=False)
            globs = test.globs  # a DocTest runs in a copy of the names it is given
            assert runner.failures == 0, report.getvalue()
        elif kind == "console":
            for line, expected in commands(block):
                run_command(page, line, expected)
