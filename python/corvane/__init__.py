"""Alignment records laid out as read, match and reference lines.

The reference side is rebuilt from each record's own SEQ, CIGAR and MD tag,
with no FASTA and no index, byte for byte as the corvane command line writes
it::

    import corvane

    for block in corvane.blocks("in.bam", region="chr1:1000-2000"):
        print(block.qname, block.pos)
        print(block.read, block.match, block.ref, sep="\\n")

    corvane.lay_out("ACGTAC", "3M1I2M", "2T2").ref        # 'ACT-AC'
    corvane.lay_out(segment)                              # a pysam AlignedSegment
"""

from ._corvane import (
    Block,
    Blocks,
    Layout,
    LayoutError,
    RecordWarning,
    __version__,
    blocks,
    lay_out,
)

__all__ = [
    "Block",
    "Blocks",
    "Layout",
    "LayoutError",
    "RecordWarning",
    "__version__",
    "blocks",
    "lay_out",
]
