#!/usr/bin/env python3
"""SAM text in a regular file is read in ranges, by every thread at once;
from a pipe, by one thread. Either way corvane must give what one thread
gives, byte for byte: standard output, standard error, the two merged, and
the exit status. The files are cut into ranges anywhere: in short reads, in
reads longer than a range, between a report and its record, past a record
too wide for a batch, in a last line without its line feed, after a record
that ends the run.

    ranges.py CORVANE
"""
import os
import random
import subprocess
import sys
import tempfile

BIN = sys.argv[1]
failures = []


def records(seed, count, fatal_at=None):
    rnd = random.Random(seed)
    lines = [b"@HD\tVN:1.6\n@SQ\tSN:c\tLN:900000\n"]
    for i in range(count):
        kind = rnd.randrange(150)
        if i == fatal_at:
            lines.append(b"fatal\t0\tc\t1\t60\t*\t=\t0\t0\tACGT\t*\n")
            continue
        if kind == 0:
            length = rnd.randrange(100_000, 250_000)  # longer than a range
        elif kind < 30:
            length = rnd.randrange(1_000, 40_000)
        else:
            length = rnd.randrange(1, 200)
        seq = bytes(rnd.choice(b"ACGT") for _ in range(length))
        cigar = b"%dM" % length
        if kind == 1:
            cigar = b"1M1D%dM" % (length - 1) if length > 1 else b"1M"  # D without MD: a report
        elif kind == 2:
            lines.append(b"short%d\t0\tc\n" % i)  # too few fields: a report
            continue
        elif kind == 3:
            lines.append(b"\n")
            continue
        if i % 1000 == 500:
            cigar = b"1M3000000N%dM" % (length - 1) if length > 1 else b"1M"  # too wide for a batch
        lines.append(b"r%d\t0\tc\t%d\t60\t%s\t=\t0\t0\t%s\t*\n" % (i, 1 + i, cigar, seq))
    return b"".join(lines)


def run(data, threads, from_file, merged=False):
    env = {**os.environ, "CORVANE_THREADS": str(threads)}
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "in.sam")
        with open(path, "wb") as f:
            f.write(data)
        if merged:
            both = os.path.join(d, "both")
            with open(path, "rb") as fin, open(both, "wb") as fout:
                status = subprocess.run([BIN], stdin=fin, stdout=fout, stderr=fout, env=env,
                                        timeout=600).returncode
            with open(both, "rb") as f:
                return f.read(), b"", status
        if from_file:
            with open(path, "rb") as fin:
                p = subprocess.run([BIN], stdin=fin, capture_output=True, env=env, timeout=600)
        else:
            p = subprocess.run([BIN], input=data, capture_output=True, env=env, timeout=600)
        return p.stdout, p.stderr, p.returncode


def check(name, data):
    want = run(data, 1, False)
    want_merged = run(data, 1, True, merged=True)
    for threads in (2, 7):
        for from_file in (True, False):
            way = f"{name}, {threads} threads, {'file' if from_file else 'pipe'}"
            got = run(data, threads, from_file)
            ok = got == want
            print(f"{way}: {'ok' if ok else 'DIFFERENT'}")
            if not ok:
                failures.append(way)
        got = run(data, threads, True, merged=True)
        way = f"{name}, {threads} threads, file, 2>&1"
        print(f"{way}: {'ok' if got == want_merged else 'DIFFERENT'}")
        if got != want_merged:
            failures.append(way)
    return want


plain = records(1, 3000)
out, err, status = check("records", plain)
if status != 0 or len(out) < 3 * len(plain) // 2 or not err:
    failures.append(f"records: status {status}, {len(out)} bytes out, {len(err)} of reports")
check("no line feed at the end", plain.rstrip(b"\n"))
out, err, status = check("a record that ends the run", records(2, 3000, fatal_at=2000))
if status != 1 or b"Exiting" not in err:
    failures.append(f"a record that ends the run: status {status}")

# The descriptor is left at the end of the input, as one thread leaves it:
# a command after corvane on the same input reads nothing again.
with tempfile.TemporaryDirectory() as d:
    path = os.path.join(d, "in.sam")
    with open(path, "wb") as f:
        f.write(plain)
    for threads in (1, 2, 7):
        with open(path, "rb") as fin:
            subprocess.run([BIN], stdin=fin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env={**os.environ, "CORVANE_THREADS": str(threads)}, timeout=600)
            at = os.lseek(fin.fileno(), 0, os.SEEK_CUR)
        print(f"offset after {threads} threads: {at} of {len(plain)}")
        if at != len(plain):
            failures.append(f"the descriptor's offset after {threads} threads: {at}")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
