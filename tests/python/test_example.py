"""The worked example counts what pysam's calls count, and the Python
page of docs/ shows what the module does."""

import contextlib
import io
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import SOURCE

pytest.importorskip("numpy")
pysam = pytest.importorskip("pysam")
sys.path.insert(0, str(SOURCE / "examples"))
sys.path.insert(0, str(SOURCE / "bench"))
import substitutions  # noqa: E402
import python as bench  # noqa: E402


@pytest.mark.parametrize("name", ["real.bam", "fixture.bam", "real-3.1.cram"])
def test_substitutions_as_pysam_counts_them(binary_files, name):
    # Long noisy reads and short ones, both strands, clips, indels, skips.
    path = str(binary_files[name])
    profile = substitutions.profile_of(path, positions=30)
    profile.rates()
    want, records = bench.pysam_profile(path, records=-1, positions=30)
    assert profile.reads == records
    assert (profile.counts == want).all()
    assert profile.counts[:, :4, :4].sum() > 0


@pytest.mark.parametrize("spare,growth", [(0, 2), (1, 1000), (100000, 8)])
def test_counted_from_windows_or_whole(binary_files, monkeypatch, spare, growth):
    # Windows tight and growing slowly (soft clips and deletions in the
    # first positions need several), one wider window, and none: every
    # record no wider than the first window, counted whole.
    monkeypatch.setattr(substitutions, "SPARE", spare)
    monkeypatch.setattr(substitutions, "GROWTH", growth)
    path = str(binary_files["real.bam"])
    profile = substitutions.profile_of(path, positions=30)
    want, records = bench.pysam_profile(path, records=-1, positions=30)
    assert profile.reads == records and (profile.counts == want).all()


def test_a_deletion_sequenced_first(tmp_path):
    # The column sequenced first has no read base, though the read
    # positions at the window's two ends lie as far apart as if it had.
    rng = np.random.default_rng(5)

    def bases(n):
        return "".join(rng.choice(list("ACGT"), n))

    head = "@SQ\tSN:chr1\tLN:1000\n"
    records = [("fwd", 0, "1D40M", bases(40)), ("rev", 16, "1D29M", bases(29)),
               ("plain", 16, "35M", bases(35))]
    sam = tmp_path / "deletion.sam"
    sam.write_text(head + "".join(
        "%s\t%d\tchr1\t100\t60\t%s\t*\t0\t0\t%s\t*\tMD:Z:%s\n"
        % (name, flag, cigar, seq, "0^A" + str(len(seq)) if "D" in cigar else str(len(seq)))
        for name, flag, cigar, seq in records))
    profile = substitutions.profile_of(str(sam), positions=30)
    want, n = bench.pysam_profile(str(sam), records=-1, positions=30)
    assert profile.reads == n == 3 and (profile.counts == want).all()


def test_batches_of_any_size_and_the_first_records(binary_files):
    import corvane
    path = str(binary_files["real.bam"])
    whole = substitutions.profile_of(path, positions=30)
    small = substitutions.Profile(30)
    for batch in corvane.batches(path, records=7):
        small.add(batch)
    assert (small.counts == whole.counts).all() and small.reads == whole.reads
    first = substitutions.profile_of(path, positions=30, records=100)
    want, records = bench.pysam_profile(path, records=100, positions=30)
    assert first.reads == records == 100 and (first.counts == want).all()


def test_the_plot(binary_files, tmp_path):
    pytest.importorskip("matplotlib")
    out = subprocess.run([sys.executable, str(SOURCE / "examples" / "substitutions.py"),
                          str(binary_files["real.bam"]), str(tmp_path / "plot.png"),
                          "--positions", "10"], capture_output=True, text=True, check=True)
    assert (tmp_path / "plot.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    lines = out.stdout.splitlines()
    assert lines[0].split("\t")[:3] == ["position", "A>C", "A>G"] and len(lines) == 11


def test_docs_python():
    page = (SOURCE / "docs" / "python.md").read_text()
    fences = re.findall(r"```python\n(.*?)\n```", page, re.S)
    assert fences
    for fence in fences:
        printed = io.StringIO()
        cwd = os.getcwd()
        os.chdir(SOURCE)
        try:
            with contextlib.redirect_stdout(printed):
                scope = {}
                for statement in fence.split("\n\n"):
                    # A lone expression with the comment after it: its repr.
                    if "\n# " in statement:
                        expression, shown = statement.split("\n# ")
                        assert repr(eval(expression, scope)) == shown
                    else:
                        exec(statement, scope)
        finally:
            os.chdir(cwd)
        assert "read1 0 100 30M" in printed.getvalue()


def test_long_read_errors_as_nm_and_the_cigar(binary_files):
    import re
    import corvane
    import long_read_errors

    path = binary_files["real.bam"]
    profile = long_read_errors.profile_of(path)
    kinds = profile.reads()
    with pysam.AlignmentFile(str(path)) as f:
        by_head = {"\t".join(s.to_string().split("\t")[:9]): s for s in f if not s.is_unmapped}
    segments = [by_head[b.head] for b in corvane.blocks(path)]
    assert len(segments) == len(kinds) == len(profile.names) > 0
    want = {1: np.zeros(51, np.int64), 2: np.zeros(51, np.int64)}
    for s, (matches, mismatches, ins, dels) in zip(segments, kinds):
        # mismatches, inserted and deleted bases: the edit distance
        assert mismatches + ins + dels == s.get_tag("NM"), s.query_name
        assert matches + mismatches == sum(n for op, n in s.cigartuples if op in (0, 7, 8))
        for n, op in re.findall(r"(\d+)([ID])", s.cigarstring):
            want[1 if op == "I" else 2][min(int(n), 50)] += 1
    assert (profile.indels[1] == want[1]).all() and (profile.indels[2] == want[2]).all()
    rates = profile.rates()
    assert np.allclose(rates["identity"] + rates["mismatch"] + rates["insertion"]
                       + rates["deletion"], 1)


def test_the_long_read_plot(binary_files, tmp_path):
    pytest.importorskip("matplotlib")
    out = subprocess.run([sys.executable, str(SOURCE / "examples" / "long_read_errors.py"),
                          str(binary_files["real.bam"]), str(tmp_path / "errors.png")],
                         capture_output=True, text=True, check=True)
    assert (tmp_path / "errors.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert out.stdout.startswith("reads\t")


def test_the_profile_on_a_local_dask_cluster(binary_files):
    distributed = pytest.importorskip("distributed")
    import substitutions_dask

    real, fixture = str(binary_files["real.bam"]), str(binary_files["fixture.bam"])
    workflow = str(binary_files["workflow.bam"])
    with pysam.AlignmentFile(real) as f:
        name, length = f.references[0], f.lengths[0]
    # whole files and a file's reference sequence; then halves of one, whose
    # records across the middle count in both
    whole = [(fixture, None), (workflow, None), (real, name)]
    half = length // 2
    halves = [(real, "%s:1-%d" % (name, half)), (real, "%s:%d-%d" % (name, half + 1, length))]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        got = [substitutions_dask.profile_on(client, tasks, positions=30)
               for tasks in (whole, halves)]
    for profile, tasks in zip(got, (whole, halves)):
        # the single-process run of the same tasks
        alone = [substitutions.profile_of(s, r, positions=30) for s, r in tasks]
        assert (profile.counts == sum(p.counts for p in alone)).all()
        assert profile.reads == sum(p.reads for p in alone)
    files = [substitutions.profile_of(p, positions=30) for p in (fixture, workflow, real)]
    assert (got[0].counts == sum(p.counts for p in files)).all() and got[0].counts.sum() > 0
