import os
from typing import Callable, Dict, Final, Iterable, Iterator, Literal, Optional, Union, overload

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
    """One record laid out: its three lines and how it ended; read-only."""

    read: Final[str]
    match: Final[str]
    ref: Final[str]
    outcome: Final[Outcome]

class Block:
    """The alignment block of a record; str(block) is its four lines.

    The nine fields of its head (FLAG, POS, MAPQ, PNEXT and TLEN as int where
    they are numbers), the head itself, and the read, match and reference
    lines; all read-only.
    """

    qname: Final[str]
    flag: Final[Union[int, str]]
    rname: Final[str]
    pos: Final[Union[int, str]]
    mapq: Final[Union[int, str]]
    cigar: Final[str]
    rnext: Final[str]
    pnext: Final[Union[int, str]]
    tlen: Final[Union[int, str]]
    head: Final[str]
    read: Final[str]
    match: Final[str]
    ref: Final[str]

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

@overload
def lay_out(seq: Union[str, bytes], cigar: Union[str, bytes], md: Union[str, bytes] = "") -> Layout: ...
@overload
def lay_out(seq: object) -> Layout: ...
def blocks(
    source: Union[str, bytes, os.PathLike],
    region: Optional[Union[str, Iterable[str]]] = None,
    *,
    threads: Optional[int] = None,
    on_report: Optional[Callable[[Report], object]] = None,
) -> Blocks: ...
