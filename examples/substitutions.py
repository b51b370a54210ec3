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

import corvane

BASES = "ACGT"
# A, C, G, T to 0..3; anything else (N, a gap, padding) to 4.
CODE = np.full(256, 4, dtype=np.intp)
for i, b in enumerate(BASES):
    CODE[ord(b)] = CODE[ord(b.lower())] = i
COMPLEMENT = np.array([3, 2, 1, 0, 4])  # of the codes
SOFT_CLIP = 4  # BAM's code of S
# Records are counted from the columns near the end sequenced first:
# SEARCH columns for the first aligned base (past a soft clip), then the
# positions and SPARE more (for deletions among them); a record whose
# columns reach further is counted whole. Batches of records this wide on
# average look further (long soft clips, noisy bases); in short reads
# narrow windows catch nearly every record and halve the numpy work.
LONG = 1000
SEARCH = 64
SPARE = 48
SHORT_SEARCH = 8
SHORT_SPARE = 4


class Profile:
    """Reference base by read base at each of the first `positions` read
    positions from the 5' end."""

    def __init__(self, positions=25):
        self.positions = positions
        self.counts = np.zeros((positions, 5, 5), dtype=np.int64)
        self.reads = 0

    def add(self, batch):
        """The records of a corvane.Batch, all at once."""
        arrays = Columns(batch)
        if len(arrays.widths) and arrays.widths.mean() > LONG:
            self._add_ends(arrays, SEARCH, SPARE)
        else:
            self._add_ends(arrays, SHORT_SEARCH, SHORT_SPARE)

    def _add_all(self, c):
        """Every column looked at: for records past the windows."""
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
        self._count(at[keep], c.read_bytes[keep], c.ref_bytes[keep],
                    np.repeat(c.reverse, c.widths)[keep])

    def _add_ends(self, c, search, spare):
        """Only the columns near the end sequenced first, whose others
        cannot count."""
        k, n = self.positions, len(c.widths)
        ends = c.starts + c.widths
        rows = np.arange(n)[:, None]

        def window(anchor, width):
            # `width` columns from `anchor` into the record: forwards, or
            # backwards on the reverse strand; and which lie in the record.
            steps = np.arange(width)[None, :]
            cols = np.where(c.reverse[:, None], anchor[:, None] - steps, anchor[:, None] + steps)
            inside = (cols >= c.starts[:, None]) & (cols < ends[:, None])
            return np.clip(cols, c.starts[:, None], ends[:, None] - 1), inside

        def aligned(cols, inside):
            return inside & (c.read_pos[cols] >= 0) & (c.ops[cols] != SOFT_CLIP)

        # The first aligned column from the end sequenced first, looked for
        # among the first columns (the soft clip, mostly).
        cols, inside = window(np.where(c.reverse, ends - 1, c.starts), search)
        hit = aligned(cols, inside)
        found = hit.any(axis=1)
        anchor = cols[rows[:, 0], hit.argmax(axis=1)]
        # From there, the columns that may hold the first k aligned bases.
        cols, inside = window(anchor, k + spare)
        hit = aligned(cols, inside)
        q = c.read_pos[cols]
        at = np.where(c.reverse[:, None], q[:, :1] - q, q - q[:, :1])
        # Whole when the window reaches the k-th base, or the record's end.
        whole = ((np.where(hit, at, -1).max(axis=1) >= k - 1) | ~inside.all(axis=1)) & found
        # No aligned base at all: a record of none, when the search saw it all.
        empty = ~found & (c.widths <= search)
        keep = hit & whole[:, None] & (at < k)
        flip = np.broadcast_to(c.reverse[:, None], keep.shape)
        self.reads += int(whole.sum())
        self._count(at[keep], c.read_bytes[cols[keep]], c.ref_bytes[cols[keep]], flip[keep])
        rest = ~whole & ~empty
        if rest.any():
            self._add_all(c.only(rest))

    def _count(self, at, read, ref, flip):
        read, ref = CODE[read], CODE[ref]
        read = np.where(flip, COMPLEMENT[read], read)
        ref = np.where(flip, COMPLEMENT[ref], ref)
        k = self.positions
        index = (at * 5 + ref) * 5 + read
        self.counts += np.bincount(index, minlength=k * 25).reshape(k, 5, 5)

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
