"""The per-record column cap: a record wider than max_columns is refused from
its CIGAR's lengths, before its layout claims any memory."""

import json
import os
import subprocess
import sys

import pytest

import corvane
from conftest import SOURCE

import bam  # noqa: E402  (tests/binary, on the path from conftest)

MIB = 1 << 20
NO_MEMORY_BOUNDS = bool(os.environ.get("CORVANE_NO_MEMORY_BOUNDS"))
DEFAULT = 1 << 24

# Runs one route in a fresh interpreter, so that its peak resident memory is
# the route's own.
CHILD = r"""
import json, sys
import corvane
route, source, seq, cigar, md, cap = json.loads(sys.argv[1])
kw = {} if cap is None else {"max_columns": cap}
out = {}
if route == "lay_out":
    try:
        l = corvane.lay_out(seq, cigar, md, **kw)
        out["columns"] = [len(l.match)]
    except ValueError as e:
        out["error"] = str(e)
else:
    reports = []
    it = getattr(corvane, route)(source, on_report=reports.append, **kw)
    blocks = [b for batch in it for b in batch] if route == "batches" else it
    out["columns"] = [len(b.match) for b in blocks]
    out["reports"] = [[r.kind, r.head, r.reason] for r in reports]
# VmHWM: this program's own peak, where ru_maxrss keeps that of the process
# it was forked from
out["peak"] = [int(l.split()[1]) * 1024 for l in open("/proc/self/status")
               if l.startswith("VmHWM:")][0]
print(json.dumps(out))
"""


def run(route, source=None, seq=None, cigar=None, md="", cap=None):
    done = subprocess.run([sys.executable, "-c", CHILD,
                           json.dumps([route, str(source), seq, cigar, md, cap])],
                          stdout=subprocess.PIPE, check=True, env=os.environ)
    return json.loads(done.stdout)


def words(columns, cap):
    return "the layout has %d columns, more than the cap of %d (max_columns)" % (columns, cap)


HEAD = "r\t0\tc\t1\t60\t%s\t*\t0\t0"
# name, SEQ, CIGAR, MD, cap, columns, laid out, memory bound
CASES = [
    ("just-under", "A", "999999N1M", "", 1_000_000, 1_000_000, True, 128 * MIB),
    ("just-over", "A", "1000000N1M", "", 1_000_000, 1_000_001, False, 64 * MIB),
    ("sam-line", "A", "1073741823D1M", "1^" + "A" * 10, None, 1 << 30, False, 64 * MIB),
    ("bam-record", "A", "268435455N268435455N268435455N268435455N1M", "", None, 4 * (2**28 - 1) + 1,
     False, 64 * MIB),
    # billions of columns: a batch must not claim room for them
    ("billions", "A", "2000000000N2000000000N2000000000N2000000000N1M", "", None, 8_000_000_001,
     False, 64 * MIB),
]


@pytest.fixture(scope="module")
def sources(tmp_path_factory):
    d = tmp_path_factory.mktemp("cap")
    files = {}
    for name, seq, cigar, md, *_ in CASES:
        tags = "\tMD:Z:" + md if md else ""
        sam = d / (name + ".sam")
        sam.write_text((HEAD % cigar) + "\t%s\t*%s\n" % (seq, tags))
        files[name] = sam
    # The BAM's record holds its CIGAR as four operations of 2^28 - 1 and one
    # of 1: a few bytes for a billion columns.
    header = bam.header([("c", 1 << 30)])
    record = bam.record(qname=b"r", pos=0, cigar=[(2**28 - 1, 3)] * 4 + [(1, 0)], seq="A")
    files["bam-record"] = d / "bam-record.bam"
    files["bam-record"].write_bytes(bam.bam(header, [record]))
    return files


@pytest.mark.parametrize("route", ["lay_out", "blocks", "batches"])
@pytest.mark.parametrize("name,seq,cigar,md,cap,columns,laid_out,bound", CASES,
                         ids=[c[0] for c in CASES])
def test_cap(sources, route, name, seq, cigar, md, cap, columns, laid_out, bound):
    got = run(route, sources[name], seq, cigar, md, cap)
    message = words(columns, cap or DEFAULT)
    if route == "lay_out":
        assert got.get("error") == (None if laid_out else message)
        assert got.get("columns", [None]) == ([columns] if laid_out else [None])
    else:
        head = HEAD % cigar
        assert got["columns"] == ([columns] if laid_out else [])
        assert got["reports"] == ([] if laid_out else [["too_many_columns", head, message]])
    if not NO_MEMORY_BOUNDS:
        assert got["peak"] < bound, got["peak"] / MIB


def test_the_run_goes_on_after_a_record_over_the_cap(tmp_path):
    sam = tmp_path / "in.sam"
    sam.write_text("a\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\t*\n"
                   "b\t0\tc\t1\t60\t100N4M\t*\t0\t0\tACGT\t*\n"
                   "c\t0\tc\t1\t60\t2M2I\t*\t0\t0\tACGT\t*\n")
    with pytest.warns(corvane.RecordWarning, match="more than the cap of 50") as caught:
        blocks = corvane.blocks(sam, max_columns=50)
        assert [b.query_name for b in blocks] == ["a", "c"]
    assert caught[0].message.kind == "too_many_columns"
    assert blocks.reports == {"too_many_columns": 1}
    # raised, it is laid out
    assert [b.query_name for b in corvane.blocks(sam, max_columns=104)] == ["a", "b", "c"]


@pytest.mark.parametrize("cap", [0, -1, (1 << 30) + 1, 2.5])
def test_caps_out_of_range(tmp_path, cap):
    with pytest.raises((ValueError, TypeError)):
        corvane.lay_out("ACGT", "4M", max_columns=cap)
    sam = tmp_path / "in.sam"
    sam.write_text("a\t0\tc\t1\t60\t4M\t*\t0\t0\tACGT\t*\n")
    with pytest.raises((ValueError, TypeError)):
        corvane.blocks(sam, max_columns=cap)
