"""The worked example counts what pysam's calls count, and the Python
page of docs/ shows what the module does."""

import contextlib
import io
import os
import re
import subprocess
import sys

import pytest

from conftest import SOURCE

pytest.importorskip("numpy")
pytest.importorskip("pysam")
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
