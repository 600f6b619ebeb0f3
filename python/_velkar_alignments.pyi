"""Coverage of BAM, CRAM and SAM files through htslib, used by the velkar package."""

from collections.abc import Sequence
from typing import Any

from velkar import RleBatch

def read_alignments(
    path: str,
    reference: str,
    regions: Sequence[tuple[str, int, int]] | None,
    blacklist: Sequence[tuple[str, int, int]],
    min_mapq: int,
    include_flags: int,
    exclude_flags: int,
    min_fragment_length: int,
    max_fragment_length: int,
    span: bool,
    extend: bool,
    fragment_length: int,
    fragments: bool,
    center: bool,
    shift_plus: int,
    shift_minus: int,
    by_strand: bool,
    threads: int,
) -> tuple[RleBatch, dict[str, Any]]: ...
