#!/usr/bin/env python3
"""The substitution profile of examples/substitutions.py over many BAM files
or regions, on Dask's distributed scheduler: one task per (file, region),
each counting its records into a partial profile, the partial counts summed
by Dask.

    python examples/substitutions_dask.py OUT.png FILE... [--region R]... \\
        [--scheduler ADDRESS | --workers N]

Each FILE is counted whole, or once for every --region (of an indexed BAM
or CRAM; a record in two regions counts twice, as samtools would give it
twice). --scheduler joins a running Dask cluster (every worker needs
corvane's Python module and numpy, and sees the files at the same paths);
without it a LocalCluster of N worker processes (default 2) runs on this
machine. The result equals the single-process run of the same tasks.

Needs Debian's python3-dask and python3-distributed besides what
examples/substitutions.py needs.
"""

import argparse
import os
import sys

import dask.bag as db

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import substitutions  # noqa: E402


def partial(task, positions):
    """One task, on a worker: the counts and reads of a file or region."""
    source, region = task
    profile = substitutions.profile_of(source, region, positions)
    return profile.counts, profile.reads


def add(a, b):
    return a[0] + b[0], a[1] + b[1]


def profile_on(client, tasks, positions=25):
    """The profile of (source, region) tasks, region None for a whole file,
    computed on `client`'s cluster."""
    # The workers import these two modules as the caller does.
    for module in (substitutions.__file__, os.path.abspath(__file__)):
        client.upload_file(module)
    bag = db.from_sequence(tasks, npartitions=len(tasks))
    counts, reads = client.compute(bag.map(partial, positions).fold(add)).result()
    profile = substitutions.Profile(positions)
    profile.counts, profile.reads = counts, reads
    return profile


def main():
    from dask.distributed import Client, LocalCluster

    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("png", help="the plot to write")
    ap.add_argument("files", nargs="+", help="SAM, BAM, CRAM or compressed SAM files")
    ap.add_argument("--region", action="append", default=[], help="a region of every file")
    ap.add_argument("--positions", type=int, default=25, help="read positions shown (25)")
    ap.add_argument("--scheduler", help="address of a running Dask scheduler")
    ap.add_argument("--workers", type=int, default=2, help="local worker processes (2)")
    args = ap.parse_args()
    tasks = [(os.path.abspath(f), r) for f in args.files for r in (args.region or [None])]
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        client = Client(LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                     dashboard_address=None))
    with client:
        profile = profile_on(client, tasks, args.positions)
    substitutions.plot(profile, "%d tasks" % len(tasks), args.png)
    rates = profile.rates()
    print("position\t" + "\t".join(sorted(rates)))
    for p in range(args.positions):
        print("%d\t%s" % (p + 1, "\t".join("%.5f" % rates[k][p] for k in sorted(rates))))


if __name__ == "__main__":
    main()
