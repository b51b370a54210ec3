"""Every way a record or an input can fail, as the module says it."""

import errno
import warnings

import pytest

import corvane
from conftest import CASES, command_line

OUTCOMES = [
    # seq, cigar, md, read, match, ref, outcome
    ("ACGTAC", "3M2D3M", "3^AC3", "ACG--TAC", "|||  |||", "ACGACTAC", "completed"),
    ("ACGTA", "1H5M", "", "", "", "", "dropped"),
    ("ACGTAC", "3M1Z2M", "", "ACG", "|||", "ACG", "unsupported_cigar"),
    ("ACGTAC", "3M2D3M", "", "ACG-", "|||", "ACG", "deletion_without_md"),
    ("ACGTAC", "*", "", "", "", "", "cigar_read_failure"),
    ("ACGTAC", "6M", "3+", "ACG", "|||", "ACG", "md_read_failure"),
    ("ACGTAC", "2M1D4M", "2^", "AC-", "||", "AC", "md_deletion_failure"),
]


@pytest.mark.parametrize("seq,cigar,md,read,match,ref,outcome", OUTCOMES)
def test_every_outcome(seq, cigar, md, read, match, ref, outcome):
    got = corvane.lay_out(seq, cigar, md)
    assert (got.read, got.match, got.ref, got.outcome) == (read, match, ref, outcome)
    # bytes too, and no MD given at all
    got = corvane.lay_out(seq.encode(), cigar.encode(), md.encode())
    assert (got.read, got.match, got.ref, got.outcome) == (read, match, ref, outcome)
    if not md:
        assert corvane.lay_out(seq, cigar).outcome == outcome


def test_bytes_that_are_no_utf8_come_back():
    got = corvane.lay_out(b"AC\xffT", b"4M", b"2A1")
    assert got.read.encode("utf-8", "surrogateescape") == b"AC\xffT"
    assert got.ref == "ACAT"


def test_reports_are_warnings_with_the_command_lines_text():
    blocks = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(corvane.LayoutError) as raised:
            for block in corvane.blocks(CASES / "mixed.sam"):
                blocks.append(block)
    assert blocks
    reports = [w.message for w in caught]
    assert [w.category for w in caught] == [corvane.RecordWarning] * len(caught)
    assert [r.reason for r in reports] == ["D encountered in CIGAR without MD tag",
                                           "Record has fewer than 11 fields",
                                           "Unsupported CIGAR character encountered"]
    assert reports[0].head == "a1\t0\tchr1\t100\t60\t2M1D2M\t=\t0\t0"
    assert reports[0].report == reports[0].head + "\n" + reports[0].reason + "\n\n\n"
    assert str(reports[0]) == reports[0].head + "\n" + reports[0].reason
    error = raised.value
    assert isinstance(error, ValueError)
    assert error.reason == "shift_cigar failed. Exiting."
    assert error.report == error.head + "\n" + error.reason + "\n"
    want = command_line(CASES / "mixed.sam")
    assert "".join(r.report for r in reports + [error]).encode() == want.err


def test_warnings_can_be_errors_or_silent():
    with warnings.catch_warnings():
        warnings.simplefilter("error", corvane.RecordWarning)
        with pytest.raises(corvane.RecordWarning):
            list(corvane.blocks(CASES / "cigar-no-md.sam"))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("ignore", corvane.RecordWarning)
        got = list(corvane.blocks(CASES / "cigar-no-md.sam"))
    assert len(got) == command_line(CASES / "cigar-no-md.sam").out.count(b"\n") // 4
    assert caught == []


def test_blocks_before_a_fatal_record_come_first():
    got = []
    with pytest.raises(corvane.LayoutError):
        for block in corvane.blocks(CASES / "cigar-seq-longer.sam"):
            got.append(block.query_name)
    assert got == ["k1"]


def test_read_errors(tmp_path, binary_files):
    with pytest.raises(FileNotFoundError) as missing:
        corvane.blocks(tmp_path / "missing.bam")
    assert missing.value.errno == errno.ENOENT and missing.value.filename == str(tmp_path / "missing.bam")
    with pytest.raises(IsADirectoryError) as directory:
        corvane.blocks(tmp_path)
    assert directory.value.strerror == "Is a directory"
    # A BAM cut short: the blocks before the cut, then the command line's
    # reason.
    data = binary_files["real.bam"].read_bytes()
    cut = tmp_path / "cut.bam"
    cut.write_bytes(data[: len(data) // 2])
    got = []
    with pytest.raises(OSError) as raised:
        for block in corvane.blocks(cut):
            got.append(str(block))
    want = command_line(cut)
    assert "".join(got).encode() == want.out and got
    assert want.err == ("corvane: error reading standard input: %s\n" % raised.value.strerror).encode()
    assert str(raised.value) == raised.value.strerror == "the input ends inside a BGZF block: it is truncated"


def test_regions_that_cannot_be(binary_files):
    with pytest.raises(ValueError, match="names no sequence"):
        corvane.blocks(binary_files["fixture.bam"], "chrNone:1-100")
    with pytest.raises(ValueError, match="neither"):
        corvane.blocks(binary_files["real.sam.gz"], "chr1")
    with pytest.raises(ValueError, match="standard input"):
        corvane.blocks("-", ["chr1"])
    unindexed = binary_files["fixture.bam"].parent / "unindexed.bam"
    unindexed.write_bytes(binary_files["fixture.bam"].read_bytes())
    with pytest.raises(OSError, match="samtools index"):
        corvane.blocks(unindexed, "chr1")
    with pytest.raises(TypeError):
        corvane.blocks(binary_files["fixture.bam"], 7)


def test_bad_arguments():
    with pytest.raises(TypeError):
        corvane.lay_out("ACGT")
    with pytest.raises(TypeError):
        corvane.lay_out(12)
    with pytest.raises(TypeError):
        corvane.lay_out("ACGT", 4)
    with pytest.raises(TypeError):
        corvane.blocks(None)
    for made_by_the_module_only in (corvane.Block, corvane.Blocks):
        with pytest.raises(TypeError):
            made_by_the_module_only()
        with pytest.raises(TypeError):
            object.__new__(made_by_the_module_only)


def test_layouts_too_large_to_hold():
    with pytest.raises(ValueError, match="columns"):
        corvane.lay_out("AC", "1M2000000000N1M")


def test_stopping_early(binary_files):
    # A with block, close() and a loop left half way all let go of the file.
    with corvane.blocks(binary_files["real.bam"]) as blocks:
        first = next(blocks)
    assert list(blocks) == []
    blocks = corvane.blocks(binary_files["real.bam"])
    next(blocks)
    blocks.close()
    blocks.close()
    with pytest.raises(StopIteration):
        next(blocks)
    assert first.query_name
