#!/usr/bin/env python3
"""corvane's Python module against pysam's calls, on one or more BAM files.

    /usr/bin/python3 bench/python.py BAM... [--records N] [--rounds R] [--corvane BIN]

For each BAM, medians of R interleaved rounds (default 5) of:

  cli        corvane < BAM > /dev/null, the whole file
  blocks     for block in corvane.blocks(BAM): pass, the whole file
  lines      the same, reading block.read, block.match and block.ref
  batches    for batch in corvane.batches(BAM): pass, the whole file
  profile    the substitution profile of examples/substitutions.py, from
             corvane.batches, the whole file
  errors     the long-read error profile of examples/long_read_errors.py,
             the whole file
  pysam      pysam's iteration with the three lines built from
             get_aligned_pairs(with_seq=True), on the first N mapped records
             (default 200,000)
  segment    corvane.lay_out(segment) over N segments held in memory, and
             pysam's building of the same lines over them
  analysis   the substitution profile over the first N records, from
             corvane.batches and from pysam's calls (the two must count the
             same substitutions)

Rates are records a second; the ratios are of rates, or of wall times where
both ran over the same records. It also reports the peak resident memory
of the profile and of the error profile over the whole file (each in a
process of its own), and the resident memory of a million calls of
lay_out. Needs Debian's python3 with pysam and numpy, and corvane's module
on PYTHONPATH (or installed).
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
import long_read_errors  # noqa: E402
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
            ref.append("N" if base is None else base.upper())  # None: an N skip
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


# The peak resident memory of the process itself: VmHWM, which a new
# program starts afresh, where getrusage's ru_maxrss keeps that of the
# process it was forked from.
PEAK = ("print([int(l.split()[1]) * 1024 for l in open('/proc/self/status') "
        "if l.startswith('VmHWM:')][0])")


def peak_of(code, path):
    """Peak resident memory of a fresh Python running `code` on `path`."""
    child = "import sys\n" + code + "\n" + PEAK
    out = subprocess.run([sys.executable, "-c", child, path], check=True, stdout=subprocess.PIPE,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    return int(out.stdout.split()[-1])


def bench(path, args):
    n = args.records

    with pysam.AlignmentFile(path) as f:
        segments = []
        for s in f:
            if not s.is_unmapped:
                segments.append(s)
            if len(segments) == n:
                break
    n = len(segments)

    def cli():
        with open(path, "rb") as f, open(os.devnull, "wb") as null:
            subprocess.run([args.corvane], stdin=f, stdout=null, check=True)

    def blocks():
        k = 0
        for _ in corvane.blocks(path):
            k += 1
        return k

    def lines():
        k = 0
        for b in corvane.blocks(path):
            b.read, b.match, b.ref
            k += 1
        return k

    def batches():
        k = 0
        for b in corvane.batches(path):
            k += len(b)
        return k

    def profile():
        return substitutions.profile_of(path).reads

    def errors():
        return len(long_read_errors.profile_of(path).names)

    def pysam_iter():
        k = 0
        with pysam.AlignmentFile(path) as f:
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
        return substitutions.profile_of(path, records=n).counts

    def analysis_pysam():
        return pysam_profile(path, n)[0]

    tasks = [("cli", cli), ("blocks", blocks), ("lines", lines), ("batches", batches),
             ("profile", profile), ("errors", errors), ("pysam", pysam_iter),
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
    assert results["lines"] == results["batches"] == results["errors"] == total
    assert results["pysam"] == n
    same = np.array_equal(results["analysis corvane"], results["analysis pysam"])
    here = str(pathlib.Path(__file__).resolve().parent.parent / "examples")
    peak_profile = peak_of("sys.path.insert(0, %r)\nimport substitutions\n"
                           "substitutions.profile_of(sys.argv[1])" % here, path)
    peak_errors = peak_of("sys.path.insert(0, %r)\nimport long_read_errors\n"
                          "long_read_errors.profile_of(sys.argv[1])" % here, path)

    def rate(name, count):
        return count / med[name]

    print("## %s" % path)
    print()
    print("%d mapped records laid out; pysam over the first %d; medians of %d rounds"
          % (total, n, args.rounds))
    print()
    print("| what | seconds | records/s | x cli |")
    print("|---|---:|---:|---:|")
    for name, count in [("cli", total), ("blocks", total), ("lines", total), ("batches", total),
                        ("profile", total), ("errors", total), ("pysam", n),
                        ("segment corvane", n), ("segment pysam", n),
                        ("analysis corvane", n), ("analysis pysam", n)]:
        print("| %s | %.3f | %.0f | %.2f |" % (name, med[name], rate(name, count),
                                               med[name] / med["cli"]))
    print()
    print("the substitution profile through batches: %.2f x the wall time of corvane < BAM"
          % (med["profile"] / med["cli"]))
    print("the long-read error profile: %.2f x the wall time of corvane < BAM"
          % (med["errors"] / med["cli"]))
    print("the profile over pysam's get_aligned_pairs alone, in records a second: %.1f x"
          % (rate("profile", total) / rate("pysam", n)))
    print("batches over blocks, wall time: %.2f x" % (med["batches"] / med["blocks"]))
    print("blocks over pysam's reconstruction: %.1f x the records a second"
          % (rate("blocks", total) / rate("pysam", n)))
    print("lay_out(segment) over pysam's lines of the segment: %.1f x faster"
          % (med["segment pysam"] / med["segment corvane"]))
    print("the profile of the first %d records, pysam's calls over corvane.batches: %.1f x the "
          "time; the same counts: %s" % (n, med["analysis pysam"] / med["analysis corvane"], same))
    print("peak resident memory, the whole file: the profile %.1f MiB, the error profile %.1f MiB"
          % (peak_profile / 2**20, peak_errors / 2**20))
    print()
    if not same:
        diff = results["analysis corvane"] - results["analysis pysam"]
        print("counts differ at (position, reference, read): %s" % list(zip(*np.nonzero(diff)))[:10])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bam", nargs="+")
    ap.add_argument("--records", type=int, default=200_000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--corvane", default="corvane")
    args = ap.parse_args()
    print("corvane %s, pysam %s, numpy %s, Python %s" % (
        corvane.__version__, pysam.__version__, np.__version__, sys.version.split()[0]))
    print()
    for path in args.bam:
        bench(path, args)
    before = resident()
    for _ in range(1_000_000):
        corvane.lay_out("ACGTACGTAC" * 15, "20M2D50M3I77M", "10A9^GG127")
    after = resident()
    print("resident memory over a million calls of lay_out: %.1f MiB before, %.1f MiB after"
          % (before / 2**20, after / 2**20))


if __name__ == "__main__":
    main()
