import os
from typing import Callable, Dict, Final, Iterable, Iterator, List, Literal, Optional, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

Outcome = Literal[
    "completed",
    "dropped",
    "unsupported_cigar",
    "deletion_without_md",
    "cigar_read_failure",
    "md_read_failure",
    "md_deletion_failure",
]

# What became of a record that is reported: the outcome's name, or the
# record loop's own for a record it does not lay out at all.
ReportKind = Literal[
    "unsupported_cigar",
    "deletion_without_md",
    "too_few_fields",
    "seq_too_long",
    "too_many_columns",
    "cigar_read_failure",
    "md_read_failure",
    "md_deletion_failure",
]

class LayoutError(ValueError):
    """A record whose failure ends the command line's run."""

    kind: ReportKind
    head: str
    reason: str
    report: str

class RecordWarning(UserWarning):
    """A record that the command line reports and skips; without on_report,
    blocks() warns of the first of each kind of a source only."""

    kind: ReportKind
    head: str
    reason: str
    report: str

class Report:
    """A record that is reported and skipped, as on_report is given it."""

    @property
    def kind(self) -> ReportKind: ...
    @property
    def head(self) -> str: ...
    @property
    def reason(self) -> str: ...
    @property
    def text(self) -> str: ...

class Layout:
    """One record laid out: its three lines, its columns as arrays (as a
    Block's) and how it ended; read-only."""

    read: Final[str]
    match: Final[str]
    ref: Final[str]
    outcome: Final[Outcome]
    ops: Final[npt.NDArray[np.uint8]]
    read_pos: Final[npt.NDArray[np.int32]]
    ref_pos: Final[npt.NDArray[np.int64]]
    read_bytes: Final[npt.NDArray[np.uint8]]
    match_bytes: Final[npt.NDArray[np.uint8]]
    ref_bytes: Final[npt.NDArray[np.uint8]]

class Block:
    """The alignment block of a record; str(block) is its four lines.

    The nine head fields named and valued as pysam's AlignedSegment has them
    (reference_start and next_reference_start 0-based, None for '*', RNEXT
    '=' resolved; numbers as int, their text if they are none), the head
    itself, the read, match and reference lines, and the columns as numpy
    arrays, one entry per column of the match line: ops (BAM's operation
    codes), read_pos and ref_pos (-1 where the column has none), and the
    lines a byte per column (b' ' where a line has none); all read-only.
    """

    query_name: Final[Optional[str]]
    flag: Final[Union[int, str]]
    reference_name: Final[Optional[str]]
    reference_start: Final[Union[int, str]]
    mapping_quality: Final[Union[int, str]]
    cigarstring: Final[Optional[str]]
    next_reference_name: Final[Optional[str]]
    next_reference_start: Final[Union[int, str]]
    template_length: Final[Union[int, str]]
    is_reverse: Final[bool]
    head: Final[str]
    read: Final[str]
    match: Final[str]
    ref: Final[str]
    ops: Final[npt.NDArray[np.uint8]]
    read_pos: Final[npt.NDArray[np.int32]]
    ref_pos: Final[npt.NDArray[np.int64]]
    read_bytes: Final[npt.NDArray[np.uint8]]
    match_bytes: Final[npt.NDArray[np.uint8]]
    ref_bytes: Final[npt.NDArray[np.uint8]]

class Blocks(Iterator[Block]):
    def __iter__(self) -> "Blocks": ...
    def __next__(self) -> Block: ...
    @property
    def reports(self) -> Dict[ReportKind, int]:
        """The records reported so far, by kind, the one that ended the run
        included: a new dict each time."""
    def close(self) -> None: ...
    def __enter__(self) -> "Blocks": ...
    def __exit__(self, *args: object) -> None: ...

class Batch:
    """Up to `records` blocks as one set of arrays: the columns of all its
    records one after another, offsets[i]:offsets[i + 1] those of record i;
    the head fields as arrays and lists. Iterating gives its Blocks."""

    offsets: Final[npt.NDArray[np.int64]]
    ops: Final[npt.NDArray[np.uint8]]
    read_pos: Final[npt.NDArray[np.int32]]
    ref_pos: Final[npt.NDArray[np.int64]]
    read_bytes: Final[npt.NDArray[np.uint8]]
    match_bytes: Final[npt.NDArray[np.uint8]]
    ref_bytes: Final[npt.NDArray[np.uint8]]
    flag: Final[npt.NDArray[np.int32]]
    reference_start: Final[npt.NDArray[np.int64]]
    mapping_quality: Final[npt.NDArray[np.int32]]
    next_reference_start: Final[npt.NDArray[np.int64]]
    template_length: Final[npt.NDArray[np.int64]]
    is_reverse: Final[npt.NDArray[np.bool_]]
    query_name: Final[List[str]]
    reference_name: Final[List[Optional[str]]]
    cigarstring: Final[List[Optional[str]]]
    next_reference_name: Final[List[Optional[str]]]
    def __len__(self) -> int: ...
    def __getitem__(self, i: int) -> Block: ...
    def __iter__(self) -> Iterator[Block]: ...

class Batches(Iterator[Batch]):
    def __iter__(self) -> "Batches": ...
    def __next__(self) -> Batch: ...
    @property
    def reports(self) -> Dict[ReportKind, int]:
        """The records reported so far, by kind, as Blocks.reports."""
    def close(self) -> None: ...
    def __enter__(self) -> "Batches": ...
    def __exit__(self, *args: object) -> None: ...

@overload
def lay_out(
    seq: Union[str, bytes],
    cigar: Union[str, bytes],
    md: Union[str, bytes] = "",
    *,
    max_columns: Optional[int] = None,
    reference_start: int = 0,
) -> Layout: ...
@overload
def lay_out(seq: object, *, max_columns: Optional[int] = None) -> Layout: ...
def blocks(
    source: Union[str, bytes, os.PathLike],
    region: Optional[Union[str, Iterable[str]]] = None,
    *,
    threads: Optional[int] = None,
    on_report: Optional[Callable[[Report], object]] = None,
    max_columns: Optional[int] = None,
) -> Blocks: ...
def batches(
    source: Union[str, bytes, os.PathLike],
    region: Optional[Union[str, Iterable[str]]] = None,
    records: Optional[int] = 10000,
    *,
    columns: Optional[int] = 1048576,
    threads: Optional[int] = None,
    on_report: Optional[Callable[[Report], object]] = None,
    max_columns: Optional[int] = None,
) -> Batches: ...
