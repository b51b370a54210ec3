"""corvane.blocks() writes what the command line writes: the same bytes on
standard output, each report as a warning that carries the command line's
text, the failure that ends the run as the exception after the blocks before
it, and all of them in the command line's order."""

import os
import sys

import pytest

from conftest import CASES, SOURCE, command_line, module

sys.path.insert(0, str(SOURCE / "tests" / "model"))
import random_sam  # noqa: E402

GOLDEN = sorted(p for p in CASES.glob("*.sam") if not p.with_suffix(".args").exists())


@pytest.mark.parametrize("case", GOLDEN, ids=lambda p: p.stem)
def test_golden_cases(case):
    assert module(case) == command_line(case)


def test_random_records(tmp_path):
    # The model test's inputs: malformed records, odd bytes and white space,
    # header lines, runs that end early.
    for seed in range(300):
        path = tmp_path / ("%d.sam" % seed)
        path.write_bytes(random_sam.generate(seed))
        assert module(path) == command_line(path), "seed %d" % seed


@pytest.mark.parametrize("name", ["fixture.bam", "workflow.bam", "workflow.cram", "real.bam",
                                  "real-3.0.cram", "real-3.1.cram", "real.sam.gz", "real.sam.bgz"])
def test_binary_and_compressed(binary_files, name):
    got = module(binary_files[name])
    assert got == command_line(binary_files[name])
    assert got.out and got.status == 0


REGIONS = [
    ("fixture.bam", ["gi|9626243|ref|NC_001416.1|:12000-14000"]),
    ("fixture.bam", ["gi|9626243|ref|NC_001416.1|:12000-14000",
                     "gi|9626243|ref|NC_001416.1|:13000-20000"]),
    ("real-3.1.cram", ["gi|9626243|ref|NC_001416.1|:30000-31000"]),
    ("workflow.bam", ["chr2", "chr1:100-5000", "{HLA-A*01:01:01:01}"]),
    ("workflow.cram", ["chr1:1-1"]),
]


@pytest.mark.parametrize("name,regions", REGIONS)
def test_regions(binary_files, name, regions):
    path = binary_files[name]
    region = regions[0] if len(regions) == 1 else regions
    assert module(path, region) == command_line(path, regions)


def test_path_forms(binary_files):
    path = binary_files["fixture.bam"]
    want = module(str(path))
    assert module(path) == want
    assert module(os.fsencode(path)) == want


def test_standard_input(binary_files):
    # "-" reads descriptor 0, as the command line does.
    path = binary_files["real.bam"]
    saved = os.dup(0)
    try:
        with open(path, "rb") as f:
            os.dup2(f.fileno(), 0)
        assert module("-") == command_line(path)
    finally:
        os.dup2(saved, 0)
        os.close(saved)
