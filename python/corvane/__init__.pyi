import os
from typing import Iterable, Iterator, Literal, Optional, Union, overload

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

class LayoutError(ValueError):
    """A record whose failure ends the command line's run."""

    head: str
    reason: str
    report: str

class RecordWarning(UserWarning):
    """A record that the command line reports and skips."""

    head: str
    reason: str
    report: str

class Layout:
    """One record laid out."""

    @property
    def read(self) -> str: ...
    @property
    def match(self) -> str: ...
    @property
    def ref(self) -> str: ...
    @property
    def outcome(self) -> Outcome: ...

class Block:
    """The alignment block of a record; str(block) is its four lines."""

    @property
    def qname(self) -> str: ...
    @property
    def flag(self) -> Union[int, str]: ...
    @property
    def rname(self) -> str: ...
    @property
    def pos(self) -> Union[int, str]: ...
    @property
    def mapq(self) -> Union[int, str]: ...
    @property
    def cigar(self) -> str: ...
    @property
    def rnext(self) -> str: ...
    @property
    def pnext(self) -> Union[int, str]: ...
    @property
    def tlen(self) -> Union[int, str]: ...
    @property
    def head(self) -> str: ...
    @property
    def read(self) -> str: ...
    @property
    def match(self) -> str: ...
    @property
    def ref(self) -> str: ...

class Blocks(Iterator[Block]):
    def __iter__(self) -> "Blocks": ...
    def __next__(self) -> Block: ...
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
) -> Blocks: ...
