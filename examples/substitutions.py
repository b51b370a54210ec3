#!/usr/bin/env python3
"""Substitutions by position from the read's 5' end, strand-aware: the plot
made for ancient-DNA damage (C>T rising at the 5' end) and for the error
profiles of sequencing instruments.

    python examples/substitutions.py IN.bam OUT.png [REGION...]

IN is SAM, BAM, CRAM or compressed SAM with MD tags (samtools calmd adds
them); REGIONs, of an indexed BAM or CRAM, limit it to their records. The
records come in batches of arrays, a column each: the read's base and the
reference's base (read_bytes, ref_bytes), the CIGAR operation (ops) and the
read position (read_pos); so a whole batch is counted with a few numpy
operations, with no CIGAR parsed and no loop over characters. Positions
count the read's aligned bases (insertions included, soft clips not) from
the end that was sequenced first: the right end, read backwards and
complemented, for a record on the reverse strand (FLAG 16). It prints the
table of rates, and draws the twelve kinds of substitution, C>T and G>A in
colour.

Needs a Python with corvane's Python module (docs/python.md) and numpy;
matplotlib for the plot (Debian: python3-numpy, python3-matplotlib).
"""

import argparse
import sys
import warnings

import numpy as np
from numpy.lib.stride_tricks import sliding_window_view

import corvane

BASES = "ACGT"
# A byte's code: A, C, G, T to 0..3, anything else (N, a gap, padding) to
# 4; a row for each strand, the reverse one of the complement, so that one
# lookup gives the base as read from the 5' end.
CODE = np.full((2, 256), 4, dtype=np.uint8)
for i, b in enumerate(BASES):
    CODE[0, [ord(b), ord(b.lower())]] = i
    CODE[1, [ord(b), ord(b.lower())]] = 3 - i
# A code's complement: A and T, C and G, the rest to itself.
COMPLEMENT = np.array([3, 2, 1, 0, 4])
# Which of the 25 pairs: the reference base's code and the read base's.
REF, READ = CODE * 5, CODE
SOFT_CLIP = 4  # BAM's code of S
# Nearly every short read has an aligned base in each of its first k
# columns from the end sequenced first, so that a column's place is its
# position. The other records are counted from a window of columns at that
# end: at first the positions and SPARE more (a short soft clip, a few
# deletions); for those whose first positions reach further, a window
# GROWTH times wider, again and again, so that a long soft clip costs a few
# wide windows of a few records, not a look at every column. A record no
# wider than the window is counted whole.
SPARE = 12
GROWTH = 8


def window(column, first, width, reverse):
    """`width` columns of a record as a row, from column `first` on (read
    backwards on the reverse strand), for each of `first`: whole rows of a
    view with a window at every column, gathered with no index per column."""
    rows = sliding_window_view(column, width)[first]
    return rows[:, ::-1] if reverse else rows


def pairs(c, first, width, reverse):
    """Which of the 25 pairs of bases each column of the windows holds, as
    read from the 5' end."""
    # np.take: indexing a table with an array of bytes is slower.
    s = int(reverse)
    return np.take(REF[s], window(c.ref_bytes, first, width, reverse)) + np.take(
        READ[s], window(c.read_bytes, first, width, reverse))


class Profile:
    """Reference base by read base at each of the first `positions` read
    positions from the 5' end."""

    def __init__(self, positions=25):
        self.positions = positions
        self.counts = np.zeros((positions, 5, 5), dtype=np.int64)
        self.reads = 0

    def add(self, batch):
        """The records of a corvane.Batch, all at once."""
        c = Columns(batch)
        k = self.positions
        wide = np.flatnonzero(c.widths >= k)
        left = np.concatenate((np.flatnonzero(c.widths < k), wide[~self._add_plain(c, wide)]))
        width = k + SPARE
        while len(left):
            narrow = c.widths[left] <= width
            if narrow.any():
                self._add_all(c.only(left[narrow]))
            left = self._by_strand(c, left[~narrow], self._add_window, width)
            width *= GROWTH

    def _by_strand(self, c, records, add, *args):
        """add(c, records, reverse, *args) on the records of each strand
        apart, whose windows then run one way; the records it left."""
        left = []
        for reverse in (False, True):
            some = records[c.reverse[records] == reverse]
            if len(some):
                left.append(some[~add(c, some, reverse, *args)])
        return np.concatenate(left) if left else records

    def _add_plain(self, c, records):
        """Counts the records whose first k columns from the 5' end all hold
        aligned bases, nearly every short read: a column's place is its
        position. Returns which they were."""
        k = self.positions
        reverse = c.reverse[records]
        # The windows run as the columns are stored, on either strand; the
        # reverse strand's counts are turned to the 5' end's terms after.
        first = c.starts[records] + np.where(reverse, c.widths[records] - k, 0)
        # Read positions number the read's bases in order, so those at both
        # ends of the window lie k - 1 apart when each column has a base.
        start, end = c.read_pos[first], c.read_pos[first + k - 1]
        plain = (start >= 0) & (end - start == k - 1)
        plain &= (window(c.ops, first, k, False) != SOFT_CLIP).all(axis=1)
        first, reverse = first[plain], reverse[plain]
        place = np.arange(k) * 25 + (reverse * (k * 25))[:, None]
        index = pairs(c, first, k, False) + place
        counts = np.bincount(index.ravel(), minlength=2 * k * 25).reshape(2, k, 5, 5)
        # As stored, a reverse-strand column k - 1 - j is at position j, and
        # its bases are the complements of those read from the 5' end.
        self.counts += counts[0] + counts[1, ::-1][:, COMPLEMENT][:, :, COMPLEMENT]
        self.reads += len(first)
        return plain

    def _add_window(self, c, records, reverse, width):
        """Counts the records whose first k positions lie in their `width`
        columns from the 5' end. Returns which they were."""
        k = self.positions
        first = c.starts[records] + (c.widths[records] - width if reverse else 0)
        pos = window(c.read_pos, first, width, reverse)
        aligned = (pos >= 0) & (window(c.ops, first, width, reverse) != SOFT_CLIP)
        # The position from the 5' end: read positions from the first
        # aligned base's, which count down on the reverse strand.
        anchor = np.take_along_axis(pos, aligned.argmax(axis=1)[:, None], axis=1)
        at = anchor - pos if reverse else pos - anchor
        at[~aligned] = -1
        done = at.max(axis=1) >= k - 1
        keep = (at >= 0) & (at < k) & done[:, None]
        index = (at * 25 + pairs(c, first, width, reverse))[keep]
        self.counts += np.bincount(index, minlength=k * 25).reshape(k, 5, 5)
        self.reads += int(done.sum())
        return done

    def _add_all(self, c):
        """Every column looked at: for records no wider than a window."""
        # The read's aligned bases: every column with a read base but soft
        # clips, insertions included.
        aligned = (c.read_pos >= 0) & (c.ops != SOFT_CLIP)
        # Each record's first aligned base and the one after its last.
        first = np.minimum.reduceat(np.where(aligned, c.read_pos, np.iinfo(np.int32).max),
                                    c.starts)
        end = np.maximum.reduceat(np.where(aligned, c.read_pos, -1), c.starts) + 1
        self.reads += int((end > 0).sum())
        # The position from the end sequenced first: the right end,
        # complemented, on the reverse strand; as at = base + step * read_pos.
        base = np.where(c.reverse, end - 1, -first).astype(np.int32)
        step = np.where(c.reverse, -1, 1).astype(np.int32)
        at = np.repeat(base, c.widths) + np.repeat(step, c.widths) * c.read_pos
        keep = aligned & (at >= 0) & (at < self.positions)
        strand = np.repeat(c.reverse, c.widths)[keep].astype(np.intp)
        pair = REF[strand, c.ref_bytes[keep]] + READ[strand, c.read_bytes[keep]]
        k = self.positions
        self.counts += np.bincount(at[keep] * 25 + pair, minlength=k * 25).reshape(k, 5, 5)

    def rates(self):
        """{"C>T": rates by position, ...}: of the reference's C at each
        position, the share that the read shows as T."""
        out = {}
        for i, a in enumerate(BASES):
            total = self.counts[:, i, :4].sum(axis=1)
            for j, b in enumerate(BASES):
                if i != j:
                    out[a + ">" + b] = self.counts[:, i, j] / np.maximum(total, 1)
        return out


def profile_of(source, region=None, positions=25, records=None):
    """The profile of a file's records (of its regions; the first `records`
    of them)."""
    profile = Profile(positions)
    left = records
    with corvane.batches(source, region) as batches:
        for batch in batches:
            if left is not None and len(batch) >= left:
                batch = _first(batch, left)
            profile.add(batch)
            if left is not None:
                left -= len(batch.offsets) - 1
                if left <= 0:
                    break
    return profile


class _first:
    """The first n records of a batch, with the arrays Profile.add reads."""

    def __init__(self, batch, n):
        end = batch.offsets[n]
        self.offsets = batch.offsets[:n + 1]
        self.is_reverse = batch.is_reverse[:n]
        for name in ("ops", "read_pos", "read_bytes", "ref_bytes"):
            setattr(self, name, getattr(batch, name)[:end])


class Columns:
    """The arrays of a batch that a profile reads, and where each record's
    columns start; of some of its records with only()."""

    def __init__(self, batch=None):
        if batch is None:
            return
        self.starts = batch.offsets[:-1]
        self.widths = np.diff(batch.offsets)
        self.reverse = batch.is_reverse
        self.ops, self.read_pos = batch.ops, batch.read_pos
        self.read_bytes, self.ref_bytes = batch.read_bytes, batch.ref_bytes

    def only(self, chosen):
        """The records where `chosen` is true, their columns gathered."""
        part = Columns()
        part.widths = self.widths[chosen]
        part.reverse = self.reverse[chosen]
        part.starts = np.concatenate(([0], np.cumsum(part.widths)[:-1]))
        # each chosen record's columns, one record after another
        cols = np.repeat(self.starts[chosen] - part.starts, part.widths) + np.arange(part.widths.sum())
        for name in ("ops", "read_pos", "read_bytes", "ref_bytes"):
            setattr(part, name, getattr(self, name)[cols])
        return part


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
