"""What the Python module's tests share: the command line to compare with,
the fixtures, and both routes put into the command line's three outputs."""

import gzip
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import warnings

import pytest

import corvane

SOURCE = pathlib.Path(os.environ["CORVANE_SOURCE_DIR"])
CORVANE = os.environ["CORVANE"]
CASES = SOURCE / "tests" / "cli" / "cases"
sys.path.insert(0, str(SOURCE / "tests" / "binary"))
import bgzf  # noqa: E402


class Outputs:
    """Standard output, standard error and the two merged, in bytes, and
    the exit status."""

    def __init__(self, out, err, both, status):
        self.out, self.err, self.both, self.status = out, err, both, status

    def __eq__(self, other):
        return vars(self) == vars(other)

    def __repr__(self):
        return "Outputs(out=%d bytes, err=%r, status=%d)" % (len(self.out), self.err[-300:], self.status)


def command_line(source, regions=(), env=None):
    """corvane < source, or samtools view -u -F 4 source REGION... | corvane."""
    def run(stderr):
        if regions:
            view = subprocess.Popen(["samtools", "view", "-u", "-F", "4", str(source), *regions],
                                    stdout=subprocess.PIPE, env=env)
            done = subprocess.run([CORVANE], stdin=view.stdout, stdout=subprocess.PIPE,
                                  stderr=stderr, env=env)
            view.stdout.close()
            assert view.wait() == 0
            return done
        with open(source, "rb") as f:
            return subprocess.run([CORVANE], stdin=f, stdout=subprocess.PIPE, stderr=stderr, env=env)

    apart = run(subprocess.PIPE)
    merged = run(subprocess.STDOUT)
    return Outputs(apart.stdout, apart.stderr, merged.stdout, apart.returncode)


def module(source, region=None, threads=None):
    """The same through corvane.blocks(): blocks, reports and the error
    that ends the iteration, in the order they come."""
    out, err, both = [], [], []
    status = 0

    def report(r):
        assert isinstance(r, corvane.Report)
        err.append(r.text)
        both.append(r.text)

    with warnings.catch_warnings():
        warnings.simplefilter("error")  # none comes with on_report
        try:
            for block in corvane.blocks(source, region, threads=threads, on_report=report):
                out.append(str(block))
                both.append(str(block))
        except corvane.LayoutError as e:
            err.append(e.report)
            both.append(e.report)
            status = 1
        except OSError as e:
            # An input that is no alignments is said to be one ("the input
            # looks like FASTA, ..."), as the command line says it of
            # standard input.
            if e.strerror.startswith("the input looks like "):
                line = "corvane: standard input %s\n" % e.strerror[len("the input "):]
            else:
                line = "corvane: error reading standard input: %s\n" % e.strerror
            err.append(line)
            both.append(line)
            status = 1

    def raw(texts):
        return "".join(texts).encode("utf-8", "surrogateescape")

    return Outputs(raw(out), raw(err), raw(both), status)


@pytest.fixture(scope="session")
def references(tmp_path_factory):
    """A REF_PATH cache of the fixtures' references, by MD5, so that no CRAM
    asks a server for one."""
    cache = tmp_path_factory.mktemp("refs")
    for fasta in (SOURCE / "tests" / "workflow" / "fixture.fa", SOURCE / "tests" / "data" / "real_ref.fa"):
        name, seq = None, []
        for line in fasta.read_text().splitlines() + [">"]:
            if line.startswith(">"):
                if name is not None:
                    s = "".join(seq).upper().encode()
                    (cache / hashlib.md5(s).hexdigest()).write_bytes(s)
                name, seq = line[1:].split()[0] if len(line) > 1 else "", []
            else:
                seq.append(line.strip())
    os.environ["REF_PATH"] = str(cache / "%s")
    os.environ["REF_CACHE"] = str(cache / "%s")
    return cache


@pytest.fixture(scope="session")
def binary_files(tmp_path_factory, references):
    """BAM, CRAM (3.0 and 3.1) and compressed SAM of the fixtures, each
    indexed where it can be."""
    d = tmp_path_factory.mktemp("binary")
    files = {}
    real_sam = SOURCE / "tests" / "data" / "real.sam"
    # samtools writes its index beside the FASTA: a copy, not the source tree.
    real_ref = d / "real_ref.fa"
    shutil.copy(SOURCE / "tests" / "data" / "real_ref.fa", real_ref)
    shutil.copy(SOURCE / "tests" / "pipeline" / "fixture.bam", d / "fixture.bam")
    shutil.copy(SOURCE / "tests" / "workflow" / "fixture.bam", d / "workflow.bam")
    shutil.copy(SOURCE / "tests" / "workflow" / "fixture.cram", d / "workflow.cram")
    files["fixture.bam"] = d / "fixture.bam"
    files["workflow.bam"] = d / "workflow.bam"
    files["workflow.cram"] = d / "workflow.cram"
    subprocess.run(["samtools", "sort", "-o", d / "real.bam", real_sam], check=True)
    files["real.bam"] = d / "real.bam"
    for version in ("3.0", "3.1"):
        out = d / ("real-%s.cram" % version)
        subprocess.run(["samtools", "view", "-C", "--output-fmt-option", "version=" + version,
                        "-T", real_ref, "-o", out, d / "real.bam"], check=True)
        files[out.name] = out
    with open(real_sam, "rb") as f, gzip.open(d / "real.sam.gz", "wb") as z:
        z.write(f.read())
    files["real.sam.gz"] = d / "real.sam.gz"
    (d / "real.sam.bgz").write_bytes(bgzf.compress(real_sam.read_bytes(), size=5000))
    files["real.sam.bgz"] = d / "real.sam.bgz"
    for name, path in files.items():
        if name.endswith((".bam", ".cram")):
            subprocess.run(["samtools", "index", path], check=True)
    return files
