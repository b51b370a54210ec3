#!/usr/bin/env python3
"""Substitutions by position from the read's 5' end, strand-aware: the plot
made for ancient-DNA damage (C>T rising at the 5' end) and for the error
profiles of sequencing instruments.

    python examples/substitutions.py IN.bam OUT.png [REGION...]

IN is SAM, BAM, CRAM or compressed SAM with MD tags (samtools calmd adds
them); REGIONs, of an indexed BAM or CRAM, limit it to their records. Each
block's three lines give the read's base and the reference's base in every
column, so a substitution is a column whose match line has a space between
two bases. Positions count the read's aligned bases (insertions included,
soft clips not) from the end that was sequenced first: the right end, read
backwards and complemented, for a record on the reverse strand (FLAG 16).
It prints the table of rates, and draws the twelve kinds of substitution,
C>T and G>A in colour.

Needs a Python with corvane's Python module (docs/python.md) and numpy;
matplotlib for the plot (Debian: python3-numpy, python3-matplotlib).
"""

import argparse
import re
import sys
import warnings

import numpy as np

import corvane

BASES = "ACGT"
COMPLEMENT = str.maketrans("ACGTacgt", "TGCAtgca")
# A, C, G, T to 0..3; anything else (N, a gap, padding) to 4.
CODE = np.full(256, 4, dtype=np.intp)
for i, b in enumerate(BASES):
    CODE[ord(b)] = CODE[ord(b.lower())] = i
CLIPS = re.compile(r"^(?:\d+H)*(?:(\d+)S)?.*?(?:(\d+)S)?(?:\d+H)*$")
NOT_A_READ_BASE = "-.*"  # a deletion, a skip, padding: no base of the read


class Profile:
    """Reference base by read base at each of the first `positions` read
    positions from the 5' end."""

    def __init__(self, positions=25):
        self.positions = positions
        self.counts = np.zeros((positions, 5, 5), dtype=np.int64)
        self.reads = 0
        self._read, self._ref = [], []

    def add(self, flag, cigar, read, ref):
        """One record: its FLAG, CIGAR, and the read and reference lines of
        its block."""
        if read == "*":  # no SEQ
            return
        if "S" in cigar:
            lead, trail = (int(n or 0) for n in CLIPS.match(cigar).groups())
            read, ref = read[lead:len(read) - trail], ref[lead:len(ref) - trail]
        if "-" in read or "." in read or "*" in read:
            keep = [i for i, c in enumerate(read) if c not in NOT_A_READ_BASE]
            read, ref = "".join(read[i] for i in keep), "".join(ref[i] for i in keep)
        if int(flag) & 16:
            read, ref = read[::-1].translate(COMPLEMENT), ref[::-1].translate(COMPLEMENT)
        k = self.positions
        self._read.append(read[:k].ljust(k))
        self._ref.append(ref[:k].ljust(k))
        self.reads += 1
        if len(self._read) == 100_000:
            self._count()

    def _count(self):
        if not self._read:
            return
        k = self.positions
        read = CODE[np.frombuffer("".join(self._read).encode("latin-1", "replace"), np.uint8)]
        ref = CODE[np.frombuffer("".join(self._ref).encode("latin-1", "replace"), np.uint8)]
        where = np.tile(np.arange(k), len(self._read))
        self.counts += np.bincount((where * 5 + ref) * 5 + read, minlength=k * 25).reshape(k, 5, 5)
        self._read, self._ref = [], []

    def rates(self):
        """{"C>T": rates by position, ...}: of the reference's C at each
        position, the share that the read shows as T."""
        self._count()
        out = {}
        for i, a in enumerate(BASES):
            total = self.counts[:, i, :4].sum(axis=1)
            for j, b in enumerate(BASES):
                if i != j:
                    out[a + ">" + b] = self.counts[:, i, j] / np.maximum(total, 1)
        return out


def profile_of(source, region=None, positions=25):
    profile = Profile(positions)
    for block in corvane.blocks(source, region):
        profile.add(block.flag, block.cigar, block.read, block.ref)
    return profile


def plot(profile, title, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 4.5), dpi=120)
    x = np.arange(1, profile.positions + 1)
    for kind, rate in sorted(profile.rates().items()):
        if kind in ("C>T", "G>A"):
            ax.plot(x, rate * 100, lw=2.2, label=kind, color="#c0392b" if kind == "C>T" else "#2471a3")
        else:
            ax.plot(x, rate * 100, lw=0.9, color="0.6", label="other" if kind == "A>C" else None)
    ax.set_xlabel("position in the read from its 5' end")
    ax.set_ylabel("substitutions, % of the reference base")
    ax.set_title("%s: %d reads" % (title, profile.reads))
    ax.set_xlim(1, profile.positions)
    ax.set_ylim(bottom=0)
    ax.legend(frameon=False)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("source", help="SAM, BAM, CRAM or compressed SAM, or - for standard input")
    ap.add_argument("png", help="the plot to write")
    ap.add_argument("region", nargs="*", help="regions of an indexed BAM or CRAM")
    ap.add_argument("--positions", type=int, default=25, help="read positions shown (25)")
    args = ap.parse_args()
    # Records without MD or with odd CIGARs are skipped, as corvane skips
    # them; say how many at the end, not one line each.
    with warnings.catch_warnings(record=True) as skipped:
        warnings.simplefilter("always", corvane.RecordWarning)
        profile = profile_of(args.source, args.region or None, args.positions)
    plot(profile, args.source, args.png)
    rates = profile.rates()
    print("position\t" + "\t".join(sorted(rates)))
    for p in range(args.positions):
        print("%d\t%s" % (p + 1, "\t".join("%.5f" % rates[k][p] for k in sorted(rates))))
    if skipped:
        print("%d records skipped: %s" % (len(skipped), skipped[0].message.reason), file=sys.stderr)


if __name__ == "__main__":
    main()
