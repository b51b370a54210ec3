"""batches(): many blocks as one set of arrays, equal to the blocks' own."""

import warnings

import numpy as np
import pytest

import corvane
from conftest import SOURCE

pysam = pytest.importorskip("pysam")

REAL = SOURCE / "tests" / "data" / "real.sam"
COLUMN_ARRAYS = ("ops", "read_pos", "ref_pos", "read_bytes", "match_bytes", "ref_bytes")


@pytest.mark.parametrize("records", [1, 7, 10000])
def test_a_batch_is_its_blocks(records):
    blocks = list(corvane.blocks(REAL))
    batches = list(corvane.batches(REAL, records=records))
    assert [len(b) for b in batches[:-1]] == [records] * (len(batches) - 1)
    assert [str(x) for b in batches for x in b] == [str(x) for x in blocks]
    at = 0
    for batch in batches:
        mine = blocks[at:at + len(batch)]
        at += len(batch)
        assert list(batch.offsets) == list(np.cumsum([0] + [len(x.match) for x in mine]))
        assert batch.offsets.dtype == np.int64
        for name in COLUMN_ARRAYS:
            got = getattr(batch, name)
            assert got.dtype == getattr(mine[0], name).dtype
            assert np.array_equal(got, np.concatenate([getattr(x, name) for x in mine])), name


def test_head_fields_are_pysams(binary_files):
    path = binary_files["real.bam"]
    with pysam.AlignmentFile(str(path)) as f:
        want = {"\t".join(s.to_string().split("\t")[:9]): s for s in f if not s.is_unmapped}
    seen = 0
    for batch in corvane.batches(path, records=50):
        for i, block in enumerate(batch):
            s = want[block.head]
            assert batch.query_name[i] == s.query_name and batch.flag[i] == s.flag
            assert batch.reference_start[i] == s.reference_start
            assert batch.mapping_quality[i] == s.mapping_quality
            assert batch.next_reference_start[i] == s.next_reference_start
            assert batch.template_length[i] == s.template_length
            assert batch.is_reverse[i] == s.is_reverse
            assert batch.reference_name[i] == s.reference_name
            assert batch.next_reference_name[i] == s.next_reference_name
            assert batch.cigarstring[i] == s.cigarstring
            seen += 1
    assert seen == len(list(corvane.blocks(path))) > 0


def test_a_batch_closes_at_its_columns():
    widths = [len(x.match) for x in corvane.blocks(REAL)]
    batches = list(corvane.batches(REAL, records=10000, columns=5000))
    for b in batches:
        # closed by the record that reached the cap, never before it
        assert b.offsets[-1] - b.offsets[-2] + 5000 > b.offsets[-1] >= 5000 or b is batches[-1]
    assert sum(len(b) for b in batches) == len(widths)


def test_reports_and_the_error_that_ends_the_run(tmp_path):
    sam = tmp_path / "in.sam"
    sam.write_text("a\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\t*\n"
                   "b\t0\tc\t1\t60\t1M1D3M\t*\t0\t0\tACGT\t*\n"
                   "c\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\t*\n"
                   "d\t0\tc\t1\t60\t3M\t*\t0\t0\tACGT\t*\n"
                   "e\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\t*\n")
    seen = []
    batches = corvane.batches(sam, records=10, on_report=lambda r: seen.append(r.kind))
    (batch,) = [next(batches)]
    assert batch.query_name == ["a", "c"] and seen == ["deletion_without_md"]
    with pytest.raises(corvane.LayoutError) as e:
        next(batches)
    assert e.value.kind == "cigar_read_failure"
    with pytest.raises(StopIteration):
        next(batches)
    assert batches.reports == {"deletion_without_md": 1, "cigar_read_failure": 1}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(corvane.LayoutError):
            for _ in corvane.batches(sam):
                pass
    assert [w.message.kind for w in caught] == ["deletion_without_md"]


@pytest.mark.parametrize("records", [0, -1, "10"])
def test_records_out_of_range(records):
    with pytest.raises((ValueError, TypeError)):
        corvane.batches(REAL, records=records)
