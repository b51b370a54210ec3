#!/usr/bin/env python3
"""Error profile of long reads: per-read identity, mismatch, insertion and
deletion rates, and the lengths of insertions and deletions.

    python examples/long_read_errors.py IN.bam OUT.png [REGION...]

IN is SAM, BAM, CRAM or compressed SAM with MD tags (samtools calmd adds
them); REGIONs, of an indexed BAM or CRAM, limit it to their records. Every
alignment column counts once: a match (M, = or X whose match line shows
"|"), a mismatch (the same with a space), an insertion (I) or a deletion
(D); soft clips, skips and padding do not count. A read's identity is its
matches over those columns, and its error rates each kind over them, as the
gap-compressed figures of aligners are not: an indel of length 5 counts 5.
Insertion and deletion lengths are the runs of I and D columns.

The records come in batches of arrays, a column each (corvane.batches), so
a batch is counted with a few numpy operations. It prints the summary and
draws four panels into the PNG.

Needs a Python with corvane's Python module (docs/python.md) and numpy;
matplotlib for the plot (Debian: python3-numpy, python3-matplotlib).
"""

import argparse
import sys
import warnings

import numpy as np

import corvane

M, I, D, EQ, X = 0, 1, 2, 7, 8
LONGEST = 50  # indel lengths counted apart; longer ones in the last bin
BAR = ord("|")
class ErrorProfile:
    def __init__(self):
        self.names = []
        self.kinds = []  # per batch: (matches, mismatches, insertions, deletions) by read
        self.indels = {I: np.zeros(LONGEST + 1, np.int64), D: np.zeros(LONGEST + 1, np.int64)}

    def add(self, batch):
        ops, offsets = batch.ops, batch.offsets
        starts, n = offsets[:-1], len(offsets) - 1
        # The columns as runs of one operation, broken where a record
        # begins: a few numpy passes over the columns, then arrays of runs,
        # several times fewer.
        change = np.empty(len(ops), bool)
        if len(ops):
            change[0] = True
            np.not_equal(ops[1:], ops[:-1], out=change[1:])
            change[starts[starts < len(ops)]] = True
        run_start = np.flatnonzero(change)
        run_op = ops[run_start]
        run_length = np.diff(run_start, append=len(ops))
        run_record = np.searchsorted(offsets, run_start, side="right") - 1

        def by_record(chosen):
            """Columns of the chosen runs, summed by record."""
            return np.bincount(run_record[chosen], weights=run_length[chosen],
                               minlength=n).astype(np.int64)

        # Matches: M and = columns that show "|" (X never is one).
        matched = ((ops == M) | (ops == EQ)) & (batch.match_bytes == BAR)
        if len(ops) and (np.diff(offsets) > 0).all():
            matches = np.add.reduceat(matched, starts, dtype=np.int64)
        else:
            # reduceat cannot sum an empty stretch; running totals can.
            total = np.concatenate(([0], np.cumsum(matched, dtype=np.int64)))
            matches = total[offsets[1:]] - total[starts]
        aligned = by_record((run_op == M) | (run_op == EQ) | (run_op == X))
        self.kinds.append(np.stack([matches, aligned - matches, by_record(run_op == I),
                                    by_record(run_op == D)], axis=1))
        self.names.extend(batch.query_name)
        for op, lengths in self.indels.items():
            length = np.minimum(run_length[run_op == op], LONGEST)
            lengths += np.bincount(length, minlength=LONGEST + 1)

    def reads(self):
        """(matches, mismatches, insertions, deletions) by read, one row each."""
        return np.concatenate(self.kinds) if self.kinds else np.zeros((0, 4), np.int64)

    def rates(self):
        """Identity and the three error rates by read."""
        k = self.reads()
        columns = np.maximum(k.sum(axis=1), 1)
        return {"identity": k[:, 0] / columns, "mismatch": k[:, 1] / columns,
                "insertion": k[:, 2] / columns, "deletion": k[:, 3] / columns}


def profile_of(source, region=None):
    profile = ErrorProfile()
    with corvane.batches(source, region) as batches:
        for batch in batches:
            profile.add(batch)
    return profile


def plot(profile, title, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rates = profile.rates()
    fig, axes = plt.subplots(2, 2, figsize=(10, 7), dpi=110)
    axes[0, 0].hist(rates["identity"] * 100, bins=50, color="#2471a3")
    axes[0, 0].set_xlabel("identity, %")
    axes[0, 0].set_ylabel("reads")
    names = ["mismatch", "insertion", "deletion"]
    axes[0, 1].boxplot([rates[k] * 100 for k in names], labels=names, showfliers=False)
    axes[0, 1].set_ylabel("% of the read's alignment columns")
    for ax, op, name in ((axes[1, 0], I, "insertion"), (axes[1, 1], D, "deletion")):
        lengths = profile.indels[op]
        ax.bar(np.arange(1, LONGEST + 1), lengths[1:], color="#c0392b" if op == I else "#7d3c98")
        ax.set_yscale("log")
        ax.set_xlabel("%s length (the last bar: %d or more)" % (name, LONGEST))
        ax.set_ylabel(name + "s")
    fig.suptitle("%s: %d reads" % (title, len(rates["identity"])))
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("source", help="SAM, BAM, CRAM or compressed SAM, or - for standard input")
    ap.add_argument("png", help="the plot to write")
    ap.add_argument("region", nargs="*", help="regions of an indexed BAM or CRAM")
    args = ap.parse_args()
    with warnings.catch_warnings(record=True) as skipped:
        warnings.simplefilter("always", corvane.RecordWarning)
        profile = profile_of(args.source, args.region or None)
    plot(profile, args.source, args.png)
    rates = profile.rates()
    print("reads\t%d" % len(rates["identity"]))
    for name, values in rates.items():
        if len(values):
            print("%s\tmean %.5f\tmedian %.5f" % (name, values.mean(), np.median(values)))
    for op, name in ((I, "insertion"), (D, "deletion")):
        lengths = profile.indels[op]
        print("%s lengths 1..10\t%s" % (name, " ".join(str(int(c)) for c in lengths[1:11])))
    if skipped:
        print("%d records skipped: %s" % (len(skipped), skipped[0].message.reason), file=sys.stderr)


if __name__ == "__main__":
    main()
