"""Memory and descriptors stay where they are, however many records and
files go through."""

import os
import warnings

import pytest

import corvane
from conftest import CASES


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def descriptors():
    return len(os.listdir("/proc/self/fd"))


def growth(work, rounds):
    """Resident bytes gained between the end of the first round of `work`
    and the end of the last: 0 under the sanitizers, whose quarantine
    holds freed memory back (they find leaks and misuse themselves)."""
    work()
    before = resident()
    for _ in range(rounds - 1):
        work()
    return 0 if os.environ.get("CORVANE_NO_MEMORY_BOUNDS") else resident() - before


MIB = 1 << 20


def test_a_million_layouts():
    def work():
        for _ in range(100_000):
            corvane.lay_out("ACGTACGTAC" * 15, "20M2D50M3I77M", "10A9^GG127")
            corvane.lay_out("ACGT", "3M")  # one that fails
    assert growth(work, 10) < 2 * MIB


def test_segments(binary_files):
    pysam = pytest.importorskip("pysam")
    with pysam.AlignmentFile(str(binary_files["real.bam"])) as f:
        segments = [s for s in f if not s.is_unmapped]

    def work():
        for _ in range(200):
            for s in segments:
                corvane.lay_out(s)
    assert growth(work, 5) < 2 * MIB


def test_files_opened_and_left(binary_files):
    fds = descriptors()

    def work():
        for _ in range(100):
            for block in corvane.blocks(binary_files["fixture.bam"]):
                pass
            # left after one block, closed, or in a with block
            next(corvane.blocks(binary_files["real-3.1.cram"]))
            b = corvane.blocks(binary_files["real.sam.gz"])
            next(b)
            b.close()
            with corvane.blocks(binary_files["fixture.bam"], "gi|9626243|ref|NC_001416.1|:12000-14000") as b:
                next(b)
    assert growth(work, 5) < 4 * MIB
    assert descriptors() == fds


def test_reports_and_errors():
    def work():
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            for _ in range(2000):
                try:
                    for block in corvane.blocks(CASES / "mixed.sam"):
                        pass
                except corvane.LayoutError:
                    pass
                try:
                    corvane.blocks(CASES / "no-such-file.sam")
                except OSError:
                    pass
    assert growth(work, 5) < 2 * MIB


def test_columns_and_batches(binary_files):
    path = binary_files["real.bam"]

    def work():
        for _ in range(20):
            for block in corvane.blocks(path):
                block.ops, block.read_pos, block.ref_pos, block.ref_bytes
            for batch in corvane.batches(path, records=50):
                batch.ops, batch.ref_pos, batch.offsets, batch.query_name, list(batch)
            corvane.lay_out("ACGTAC", "2S2M2D2M", "2^TT2").ref_pos
    assert growth(work, 5) < 4 * MIB
