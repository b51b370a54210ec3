#!/usr/bin/env python3
"""corvane's Python module against pysam's calls, on one BAM file.

    /usr/bin/python3 bench/python.py BAM [--records N] [--rounds R] [--corvane BIN]

Medians of R interleaved rounds (default 5) of:

  cli        corvane < BAM > /dev/null, the whole file
  blocks     for block in corvane.blocks(BAM): pass, the whole file
  lines      the same, reading block.read, block.match and block.ref
  pysam      pysam's iteration with the three lines built from
             get_aligned_pairs(with_seq=True), on the first N mapped records
             (default 200,000)
  segment    corvane.lay_out(segment) over N segments held in memory, and
             pysam's building of the same lines over them
  analysis   the substitution profile of examples/substitutions.py over the
             first N records, from corvane.blocks and from pysam's calls
             (the two must count the same substitutions)

Rates are records a second; the ratios are of rates, or of wall times where
both ran over the same records. It also reports the resident memory of a
million calls of lay_out. Needs Debian's python3 with pysam and numpy, and
corvane's module on PYTHONPATH (or installed).
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

import numpy as np
import pysam

import corvane

pysam.set_verbosity(0)  # no word on a BAM without index
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "examples"))
import substitutions  # noqa: E402

COMPLEMENT = str.maketrans("ACGTNacgtn", "TGCANtgcan")


def pysam_lines(segment):
    """The read, match and reference lines of a segment from pysam's own
    calls, as a careful user writes them: soft clips and insertions over
    "-", deletions under "-", MD mismatches in lower case."""
    seq = segment.query_sequence
    read, match, ref = [], [], []
    for q, r, base in segment.get_aligned_pairs(with_seq=True):
        if q is None:
            read.append("-")
            match.append(" ")
            ref.append(base.upper())
        elif r is None:
            read.append(seq[q])
            match.append(" ")
            ref.append("-")
        else:
            read.append(seq[q])
            match.append("|" if base.isupper() else " ")
            ref.append(base.upper())
    return "".join(read), "".join(match), "".join(ref)


def pysam_profile(path, records, positions=25):
    """The profile of examples/substitutions.py from pysam's calls."""
    counts = np.zeros((positions, 5, 5), dtype=np.int64)
    code = {b: i for i, b in enumerate("ACGT")}
    n = 0
    with pysam.AlignmentFile(path) as f:
        for s in f:
            if s.is_unmapped:
                continue
            seq = s.query_sequence
            start, end = s.query_alignment_start, s.query_alignment_end
            reverse = s.is_reverse
            for q, r, base in s.get_aligned_pairs(with_seq=True):
                if q is None or q < start or q >= end:
                    continue
                at = end - 1 - q if reverse else q - start
                if at >= positions:
                    continue
                b = seq[q]
                f_ = "-" if base is None else base.upper()
                if reverse:
                    b, f_ = b.translate(COMPLEMENT), f_.translate(COMPLEMENT)
                counts[at, code.get(f_, 4), code.get(b, 4)] += 1
            n += 1
            if n == records:
                break
    return counts, n


def timed(fn):
    t = time.perf_counter()
    result = fn()
    return time.perf_counter() - t, result


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bam")
    ap.add_argument("--records", type=int, default=200_000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--corvane", default="corvane")
    args = ap.parse_args()
    n = args.records

    with pysam.AlignmentFile(args.bam) as f:
        segments = []
        for s in f:
            if not s.is_unmapped:
                segments.append(s)
            if len(segments) == n:
                break

    def cli():
        with open(args.bam, "rb") as f, open(os.devnull, "wb") as null:
            subprocess.run([args.corvane], stdin=f, stdout=null, check=True)

    def blocks():
        k = 0
        for _ in corvane.blocks(args.bam):
            k += 1
        return k

    def lines():
        k = 0
        for b in corvane.blocks(args.bam):
            b.read, b.match, b.ref
            k += 1
        return k

    def pysam_iter():
        k = 0
        with pysam.AlignmentFile(args.bam) as f:
            for s in f:
                if s.is_unmapped:
                    continue
                pysam_lines(s)
                k += 1
                if k == n:
                    break
        return k

    def segment_corvane():
        for s in segments:
            corvane.lay_out(s)

    def segment_pysam():
        for s in segments:
            pysam_lines(s)

    def analysis_corvane():
        return substitutions.profile_of(args.bam, records=n).counts

    def analysis_pysam():
        return pysam_profile(args.bam, n)[0]

    tasks = [("cli", cli), ("blocks", blocks), ("lines", lines), ("pysam", pysam_iter),
             ("segment corvane", segment_corvane), ("segment pysam", segment_pysam),
             ("analysis corvane", analysis_corvane), ("analysis pysam", analysis_pysam)]
    times = {name: [] for name, _ in tasks}
    results = {}
    for r in range(args.rounds + 1):
        for i in range(len(tasks)):
            name, fn = tasks[(i + r) % len(tasks)]
            t, result = timed(fn)
            if r:
                times[name].append(t)
            results[name] = result
    med = {k: statistics.median(v) for k, v in times.items()}
    total = results["blocks"]
    assert results["lines"] == total and results["pysam"] == n
    same = np.array_equal(results["analysis corvane"], results["analysis pysam"])

    before = resident()
    for _ in range(1_000_000):
        corvane.lay_out("ACGTACGTAC" * 15, "20M2D50M3I77M", "10A9^GG127")
    after = resident()

    def rate(name, count):
        return count / med[name]

    print("file: %s, %d mapped records; pysam over the first %d; medians of %d rounds"
          % (args.bam, total, n, args.rounds))
    print("corvane %s, pysam %s, Python %s" % (corvane.__version__, pysam.__version__,
                                              sys.version.split()[0]))
    print()
    print("| what | seconds | records/s |")
    print("|---|---:|---:|")
    for name, count in [("cli", total), ("blocks", total), ("lines", total), ("pysam", n),
                        ("segment corvane", n), ("segment pysam", n),
                        ("analysis corvane", n), ("analysis pysam", n)]:
        print("| %s | %.3f | %.0f |" % (name, med[name], rate(name, count)))
    print()
    print("blocks over pysam's reconstruction: %.1f x the records a second"
          % (rate("blocks", total) / rate("pysam", n)))
    print("blocks reading the three lines over pysam's: %.1f x"
          % (rate("lines", total) / rate("pysam", n)))
    print("blocks over corvane < BAM: %.2f x the wall time" % (med["blocks"] / med["cli"]))
    print("lay_out(segment) over pysam's lines of the segment: %.1f x faster"
          % (med["segment pysam"] / med["segment corvane"]))
    print("the substitution profile, pysam's calls over corvane.blocks: %.1f x the time; "
          "the same counts: %s" % (med["analysis pysam"] / med["analysis corvane"], same))
    print("resident memory over a million calls of lay_out: %.1f MiB before, %.1f MiB after"
          % (before / 2**20, after / 2**20))
    if not same:
        diff = results["analysis corvane"] - results["analysis pysam"]
        print("counts differ at (position, reference, read): %s" % list(zip(*np.nonzero(diff)))[:10])


if __name__ == "__main__":
    main()
