#!/usr/bin/env python3
"""FASTA and FASTQ compressed with gzip or bgzip are refused as they are
plain, and what only looks like them goes on as plain: every golden case
reads-*.sam, compressed both ways, gives its .out, .err and .rc.

    reads_compressed.py CORVANE CASES_DIR
"""
import gzip
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # keep the source tree clean under ctest
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "binary"))
import bgzf  # noqa: E402

corvane, cases = sys.argv[1], Path(sys.argv[2])
compressions = {"gzip": lambda data: gzip.compress(data, mtime=0), "bgzip": bgzf.compress}
failures = []
inputs = sorted(cases.glob("reads-*.sam"))
if not inputs:
    failures.append(f"no reads-*.sam in {cases}")
for case in inputs:
    want = (case.with_suffix(".out").read_bytes(), case.with_suffix(".err").read_bytes(),
            int(case.with_suffix(".rc").read_text()))
    for name, compress in compressions.items():
        run = subprocess.run([corvane], input=compress(case.read_bytes()), capture_output=True)
        got = (run.stdout, run.stderr, run.returncode)
        for what, g, w in zip(("stdout", "stderr", "status"), got, want):
            if g != w:
                failures.append(f"{case.stem}, {name}: {what} {g!r}, want {w!r}")
for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
