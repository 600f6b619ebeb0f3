"""The file-format engine: bigWig and BGZF, used by the velkar package."""

from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt

from velkar import RleBatch

def bgzf_compress(data: npt.NDArray[np.uint8] | bytes, level: int, last: bool) -> bytes: ...
def bigwig_info(path: str) -> dict[str, Any]: ...
def is_bgzf(path: str) -> bool: ...
def read_bgzf(path: str) -> Any: ...
def read_bigwig(
    path: str,
    regions: Sequence[tuple[str, npt.NDArray[np.int64], npt.NDArray[np.int64]]] | None,
    fill: float | None,
) -> Any: ...
def summarize_bigwig(
    path: str,
    names: Sequence[str],
    codes: npt.NDArray[np.int32],
    starts: npt.NDArray[np.int64],
    ends: npt.NDArray[np.int64],
    zoom: bool,
) -> Any: ...
def write_bigwig(
    batch: RleBatch,
    path: str,
    track_names: Sequence[str],
    lengths: Sequence[tuple[str, int]],
    skip_zeros: bool,
    zoom_levels: int,
    compression: int,
) -> None: ...
