"""Alignment records laid out as read, match and reference lines.

The reference side is rebuilt from each record's own SEQ, CIGAR and MD tag,
with no FASTA and no index, byte for byte as the corvane command line writes
it::

    import corvane

    for block in corvane.blocks("in.bam", region="chr1:1000-2000"):
        print(block.query_name, block.reference_start)
        print(block.read, block.match, block.ref, sep="\\n")
        block.ops, block.read_pos, block.ref_pos          # numpy arrays, a column each

    for batch in corvane.batches("in.bam", records=10000):
        batch.ref_pos[batch.offsets[0]:batch.offsets[1]]  # the first record's

    corvane.lay_out("ACGTAC", "3M1I2M", "2T2").ref        # 'ACT-AC'
    corvane.lay_out(segment)                              # a pysam AlignedSegment

Records that the command line reports and skips are counted by kind in
Blocks.reports; the first of each kind warns as a RecordWarning, or each
one goes to on_report=. threads= sizes the pool of decompression threads
that all readers of the process share.
"""

from ._corvane import (
    Batch,
    Batches,
    Block,
    Blocks,
    Layout,
    LayoutError,
    RecordWarning,
    Report,
    __version__,
    batches,
    blocks,
    lay_out,
)

__all__ = [
    "Batch",
    "Batches",
    "Block",
    "Blocks",
    "Layout",
    "LayoutError",
    "RecordWarning",
    "Report",
    "__version__",
    "batches",
    "blocks",
    "lay_out",
]
