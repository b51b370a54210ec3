"""A layout as arrays: ops, read_pos, ref_pos and the lines a byte per
column, against pysam's aligned pairs and against the lines themselves."""

import numpy as np
import pytest

import corvane
from conftest import SOURCE

pysam = pytest.importorskip("pysam")

# Real aligners' records (short, spliced, =/X, noisy long reads) and the
# long-read files of the fuzzer's corpus.
SAM_FILES = [
    SOURCE / "tests" / "data" / "real.sam",
    SOURCE / "fuzz" / "corpus" / "long-noisy-read.sam",
    SOURCE / "fuzz" / "corpus" / "long-noisy-supplementary.sam",
    SOURCE / "fuzz" / "corpus" / "spliced-read.sam",
    SOURCE / "fuzz" / "corpus" / "eqx-read.sam",
]
P = 6


def segments_of(path):
    """The records of a SAM file as pysam segments, by their head."""
    lines = [l for l in path.read_text().splitlines() if l and not l.startswith("@")]
    names = sorted({l.split("\t")[2] for l in lines} - {"*"})
    header = pysam.AlignmentHeader.from_dict({"SQ": [{"SN": n, "LN": 1 << 29} for n in names]})
    return {"\t".join(l.split("\t")[:9]): pysam.AlignedSegment.fromstring(l, header) for l in lines}


def pairs_of(columns):
    """(read_pos, ref_pos) of each column, None for -1, as pysam gives them:
    pysam has no column for an operation of length 0, and P columns hold
    neither position here while pysam counts P's length as read positions,
    so both are left out (H makes a column in neither)."""
    ops, read_pos, ref_pos, width = columns
    keep = ops != P
    if width is not None:
        keep &= ~((read_pos < 0) & (ref_pos < 0))
    return [(None if q < 0 else int(q), None if r < 0 else int(r))
            for q, r in zip(read_pos[keep], ref_pos[keep])]


@pytest.mark.parametrize("path", SAM_FILES, ids=lambda p: p.name)
def test_positions_are_pysams_aligned_pairs(path):
    segments = segments_of(path)
    compared = 0
    for block in corvane.blocks(str(path)):
        s = segments[block.head]
        assert len(block.ops) == len(block.match)
        got = pairs_of((block.ops, block.read_pos, block.ref_pos, len(block.match)))
        assert got == s.get_aligned_pairs(), block.head
        # and so is Layout's, from the segment
        l = corvane.lay_out(s)
        assert pairs_of((l.ops, l.read_pos, l.ref_pos, None)) == got
        compared += 1
    assert compared > 0


@pytest.mark.parametrize("path", SAM_FILES[:1], ids=lambda p: p.name)
def test_bytes_are_the_lines(path):
    for block in corvane.blocks(str(path)):
        for line, array in ((block.read, block.read_bytes), (block.match, block.match_bytes),
                            (block.ref, block.ref_bytes)):
            assert array.dtype == np.uint8 and bytes(array) == line.encode()
        assert block.ops.dtype == np.uint8
        assert block.read_pos.dtype == np.int32 and block.ref_pos.dtype == np.int64
        assert not block.ops.flags.writeable


CASES = [
    # seq, cigar, md, ops, read_pos, ref_pos (from 100), read_bytes, ref_bytes
    ("ACGTAC", "2S2M2D2M", "2^TT2", "SSMMDDMM", [0, 1, 2, 3, -1, -1, 4, 5],
     [-1, -1, 100, 101, 102, 103, 104, 105], "ACGT--AC", "NNGTTTAC"),
    ("ACGT", "2M1N1I1M", "", "MMNIM", [0, 1, -1, 2, 3], [100, 101, 102, -1, 103], "AC.GT",
     "ACN-T"),
    ("ACGT", "1H2M1P2M2H", "4", "MMPMM", [0, 1, -1, 2, 3], [100, 101, -1, 102, 103], "AC*GT",
     "AC*GT"),
    ("ACGT", "2=1X1M", "", "==XM", [0, 1, 2, 3], [100, 101, 102, 103], "ACGT", "ACGT"),
    # operations of length 0 lay out a column without a read character
    ("ACG", "0M3M", "", "MMM", [-1, 1, 2], [-1, 100, 101], " CG", "ACG"),
    ("ACG", "2M0N1M", "", "MMNM", [0, 1, -1, 2], [100, 101, -1, 102], "AC G", "ACGG"),
    ("ACG", "0Z3M", "", "?MM", [-1, 1, 2], [-1, 100, 101], " CG", "ACG"),
    # MD number tokens of 0 leave reference columns without a byte
    ("ACGTAC", "6M", "2A0", "MMMMMM", list(range(6)), list(range(100, 106)), "ACGTAC", "ACA   "),
    ("ACGTAC", "2M1S3M", "2A0", "MMSMMM", list(range(6)), [100, 101, -1, 102, 103, 104],
     "ACGTAC", "ACNA  "),
    # no SEQ: one column for the "*", no read position
    ("*", "10M", "", "M", [-1], [100], "*", "*"),
    # the operations after the last base make no column
    ("ACG", "3M2D", "", "MMM", [0, 1, 2], [100, 101, 102], "ACG", "ACG"),
]
CODES = {c: i for i, c in enumerate("MIDNSHP=X")}
CODES["?"] = 15


@pytest.mark.parametrize("seq,cigar,md,ops,read_pos,ref_pos,read,ref", CASES)
def test_columns_of_odd_records(tmp_path, seq, cigar, md, ops, read_pos, ref_pos, read, ref):
    l = corvane.lay_out(seq, cigar, md, reference_start=100)
    assert l.outcome == "completed"
    assert list(l.ops) == [CODES[c] for c in ops]
    assert list(l.read_pos) == read_pos and list(l.ref_pos) == ref_pos
    assert bytes(l.read_bytes) == read.encode() and bytes(l.ref_bytes) == ref.encode()
    assert bytes(l.match_bytes) == l.match.encode()
    # A block of the same record has the same arrays, from its text alone;
    # so has a batch of it, whose ref_pos is made only when asked for.
    text = "r\t0\tc\t101\t60\t%s\t*\t0\t0\t%s\t*%s\n" % (cigar, seq, "\tMD:Z:" + md if md else "")
    (b,) = corvane.blocks(_write(tmp_path, text))
    (batch,) = corvane.batches(_write(tmp_path, text + text))
    for name in ("ops", "read_pos", "ref_pos", "read_bytes", "match_bytes", "ref_bytes"):
        assert list(getattr(b, name)) == list(getattr(l, name)), name
        assert list(getattr(batch, name)) == 2 * list(getattr(l, name)), name


def _write(tmp_path, text):
    path = tmp_path / "in.sam"
    path.write_text(text)
    return str(path)


def test_a_record_without_pos_has_no_coordinates(tmp_path):
    path = _write(tmp_path, "r\t4\t*\t0\t0\t3M\t*\t0\t0\tACG\t*\n")
    (b,) = corvane.blocks(path)
    assert list(b.ref_pos) == [-1, -1, -1] and list(b.read_pos) == [0, 1, 2]
    (batch,) = corvane.batches(path)
    assert list(batch.ref_pos) == [-1, -1, -1]


def test_arrays_outlive_their_block_and_layout():
    import gc
    arrays = [b.ref_pos for b in corvane.blocks(str(SAM_FILES[2]))]
    again = [b.ref_pos for b in corvane.blocks(str(SAM_FILES[2]))]
    ops = corvane.lay_out("ACGT", "2M1I1M").ops
    gc.collect()
    assert arrays and all(np.array_equal(a, b) for a, b in zip(arrays, again))
    assert list(ops) == [0, 0, 1, 0]
