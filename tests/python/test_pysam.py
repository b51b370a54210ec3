"""lay_out(segment): a pysam AlignedSegment laid out as its SAM text is."""

import pytest

import corvane

pysam = pytest.importorskip("pysam")


@pytest.mark.parametrize("name", ["fixture.bam", "real.bam", "workflow.cram", "real-3.1.cram"])
def test_segments_as_the_blocks_of_their_file(binary_files, name):
    path = binary_files[name]
    laid_out = []
    with pysam.AlignmentFile(str(path)) as f:
        for segment in f:
            if segment.is_unmapped:
                continue
            got = corvane.lay_out(segment)
            if got.outcome == "completed":
                laid_out.append((segment.query_name, got.read, got.match, got.ref))
    want = [(b.query_name, b.read, b.match, b.ref) for b in corvane.blocks(path)]
    assert laid_out == want and want


def segment(seq, cigar, md=None, name="r1", flag=0):
    header = pysam.AlignmentHeader.from_dict({"SQ": [{"SN": "chr1", "LN": 1000}]})
    s = pysam.AlignedSegment(header)
    s.query_name = name
    s.flag = flag
    s.reference_id = 0 if cigar else -1
    s.reference_start = 99
    s.mapping_quality = 60
    s.query_sequence = seq
    if cigar:
        s.cigarstring = cigar
    if md is not None:
        s.set_tag("MD", md, "Z")
    return s


CASES = [
    # seq, cigar, md, read, match, ref, outcome
    ("ACGTAC", "3M2D3M", "3^AC3", "ACG--TAC", "|||  |||", "ACGACTAC", "completed"),
    ("ACGTAC", "2S4M", "1T2", "ACGTAC", "  | ||", "NNGTAC", "completed"),
    ("ACGTAC", "3M2N3M", "3T2", "ACG..TAC", "|||   ||", "ACGNNTAC", "completed"),
    ("ACGTA", "1H5M", "5", "ACGTA", "|||||", "ACGTA", "completed"),
    ("ACGTA", "1H5M", None, "", "", "", "dropped"),
    ("ACGTAC", "3M2D3M", None, "ACG-", "|||", "ACG", "deletion_without_md"),
    ("ACGTAC", None, None, "", "", "", "cigar_read_failure"),
    (None, "10M", None, "*", "|", "*", "completed"),
]


@pytest.mark.parametrize("seq,cigar,md,read,match,ref,outcome", CASES)
def test_segments_made_in_memory(seq, cigar, md, read, match, ref, outcome):
    got = corvane.lay_out(segment(seq, cigar, md))
    assert (got.read, got.match, got.ref, got.outcome) == (read, match, ref, outcome)
    if seq is not None and cigar is not None:
        assert (got.read, got.match, got.ref) == (lambda l: (l.read, l.match, l.ref))(
            corvane.lay_out(seq, cigar, md or ""))


def test_a_segment_without_a_header_is_laid_out_all_the_same():
    s = pysam.AlignedSegment()
    s.query_name = "r"
    s.query_sequence = "ACGTAC"
    s.cigarstring = "3M1I2M"
    s.set_tag("MD", "2T2")
    assert corvane.lay_out(s).ref == "ACT-AC"
