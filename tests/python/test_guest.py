"""The module as a guest in its caller's process: standard error left to the
caller, decompression threads from one pool, reports counted rather than
warned of one by one, and Ctrl-C that reaches Python while the module waits
or works. Several run in a child Python, which a test may signal and whose
standard error and threads are its own."""

import os
import select
import signal
import subprocess
import sys
import textwrap
import time
import tracemalloc
import warnings

import pytest

import corvane
from conftest import CASES, SOURCE

sys.path.insert(0, str(SOURCE / "tests" / "binary"))
import bgzf  # noqa: E402

NO_MEMORY_BOUNDS = bool(os.environ.get("CORVANE_NO_MEMORY_BOUNDS"))
MIB = 1 << 20


def threads():
    return len(os.listdir("/proc/self/task"))


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


# ---- standard error ---------------------------------------------------------

def test_standard_error_stays_the_callers(binary_files, tmp_path):
    pytest.importorskip("pysam")
    # A BAM without its end-of-file block, of which pysam's htslib warns.
    no_eof = tmp_path / "no-eof.bam"
    no_eof.write_bytes(binary_files["fixture.bam"].read_bytes()[:-len(bgzf.EOF_BLOCK)])
    code = """
        import ctypes, os, sys
        import corvane, pysam
        libc = ctypes.CDLL(None)
        stdio_stderr = ctypes.c_void_p.in_dll(libc, "stderr")
        with corvane.blocks(sys.argv[1]) as blocks:
            next(blocks)
            libc.fputs(b"C stdio while a reader is open\\n", stdio_stderr)
            libc.fflush(stdio_stderr)
            os.write(2, b"a C-level write while a reader is open\\n")
            print("Python's own while a reader is open", file=sys.stderr, flush=True)
            with pysam.AlignmentFile(sys.argv[2], ignore_truncation=True) as f:
                next(f)
    """
    p = subprocess.run([sys.executable, "-c", textwrap.dedent(code),
                        str(binary_files["fixture.bam"]), str(no_eof)],
                       capture_output=True, text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    for line in ("C stdio while a reader is open\n", "a C-level write while a reader is open\n",
                 "Python's own while a reader is open\n", "[W::bam_hdr_read] EOF marker is absent"):
        assert line in p.stderr


# ---- threads ----------------------------------------------------------------

def test_a_hundred_readers_share_one_pool(binary_files):
    n = 3
    before = threads()
    most = before
    opened = []
    for _ in range(100):
        opened.append(corvane.blocks(binary_files["workflow.bam"], threads=n))
        most = max(most, threads())
    left = list(opened)
    while left:
        for b in list(left):
            if next(b, None) is None:
                left.remove(b)
        most = max(most, threads())
    for b in opened:
        b.close()
    # The pool; htslib's I/O thread of each of the two streams that may use
    # it; and the module's helpers, eight at the most.
    assert most <= before + n + 2 + 8, (before, most)


def test_threads_argument(binary_files):
    path = binary_files["real.bam"]
    want = [str(b) for b in corvane.blocks(path)]
    for n in (0, 1, 5):
        assert [str(b) for b in corvane.blocks(path, threads=n)] == want
    with pytest.raises(ValueError):
        corvane.blocks(path, threads=-1)
    with pytest.raises(TypeError):
        corvane.blocks(path, threads="2")


# ---- reports ----------------------------------------------------------------

def test_on_report_gets_every_report_in_order():
    got = []
    with pytest.raises(corvane.LayoutError) as raised:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            blocks = corvane.blocks(CASES / "mixed.sam", on_report=lambda r: got.append(r))
            for block in blocks:
                got.append(block.query_name)
    assert [r.kind if isinstance(r, corvane.Report) else r for r in got] == [
        "w1", "deletion_without_md", "too_few_fields", "w2", "unsupported_cigar", "w3"]
    first = got[1]
    assert first.head == "a1\t0\tchr1\t100\t60\t2M1D2M\t=\t0\t0"
    assert first.reason == "D encountered in CIGAR without MD tag"
    assert first.text == first.head + "\n" + first.reason + "\n\n\n"
    assert raised.value.kind == "cigar_read_failure"
    assert blocks.reports == {"deletion_without_md": 1, "too_few_fields": 1,
                              "unsupported_cigar": 1, "cigar_read_failure": 1}


def test_on_report_that_raises():
    def stop(report):
        raise RuntimeError(report.kind)
    blocks = corvane.blocks(CASES / "mixed.sam", on_report=stop)
    with pytest.raises(RuntimeError, match="deletion_without_md"):
        list(blocks)
    # The iteration goes on after it, as after a warning made an error.
    with pytest.raises(RuntimeError, match="too_few_fields"):
        list(blocks)
    with pytest.raises(TypeError):
        corvane.blocks(CASES / "mixed.sam", on_report=3)
    # Or one that lets go of the blocks: the iteration ends there.
    blocks = corvane.blocks(CASES / "mixed.sam", on_report=lambda report: blocks.close())
    assert [b.query_name for b in blocks] == ["w1"]


def test_a_million_skipped_records(tmp_path):
    # Every record skipped, each of its own name; a few of another kind.
    sam = tmp_path / "skipped.sam"
    with open(sam, "w") as f:
        for i in range(1_000_000):
            f.write(f"r{i}\t0\tc\t1\t60\t1M1D1M\t*\t0\t0\tAC\tII\n")
            if i % 250_000 == 0:
                f.write(f"q{i}\t0\tc\n")
    registry = {}
    before = resident()
    tracemalloc.start()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        # Warnings of the module's own count against its caller: a fresh
        # caller, whose registry is looked at after.
        scope = {"corvane": corvane, "path": sam, "__warningregistry__": registry}
        exec("blocks = corvane.blocks(path)\nfor block in blocks: pass", scope)
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    grown = resident() - before
    assert scope["blocks"].reports == {"deletion_without_md": 1_000_000, "too_few_fields": 4}
    assert [w.message.kind for w in caught] == ["deletion_without_md", "too_few_fields"]
    assert len(registry) <= 3
    if not NO_MEMORY_BOUNDS:
        assert peak < MIB and grown < 16 * MIB, (peak, grown)

    # Each one handed over: as many calls, in no more memory.
    kinds = {}

    def count(report):
        kinds[report.kind] = kinds.get(report.kind, 0) + 1
    before = resident()
    blocks = corvane.blocks(sam, on_report=count)
    for block in blocks:
        pass
    assert kinds == blocks.reports == {"deletion_without_md": 1_000_000, "too_few_fields": 4}
    if not NO_MEMORY_BOUNDS:
        assert resident() - before < 16 * MIB


# ---- Ctrl-C -----------------------------------------------------------------

# The child reads until it says "waiting", then waits on its input; it
# reports how KeyboardInterrupt came, and whether its threads and
# descriptors are back to what they were once the reading has let go.
INTERRUPTED = """
    import os, sys, time
    import corvane

    def count():
        return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))

    source, skip = sys.argv[1], int(sys.argv[2])
    before = count()
    try:
        print("waiting" if skip < 0 else "opened", flush=True)
        blocks = corvane.blocks(source)
        for _ in range(max(skip, 0)):
            next(blocks)
        print("waiting", flush=True)
        next(blocks)
        print("no interrupt", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    except Exception as e:
        print("no interrupt but", repr(e), flush=True)
    try:
        blocks.close()
    except NameError:
        pass
    blocks = None
    deadline = time.monotonic() + 60
    while count() != before and time.monotonic() < deadline:
        time.sleep(0.05)
    print("left", count() == before, before, count(), flush=True)
"""


def start_child(source, skip, data=b""):
    """The child, reading `source` after skipping `skip` blocks (none, and
    waiting in blocks() itself, for -1); standard input a pipe that holds
    `data` and whose writer, returned, stays silent."""
    r, w = os.pipe()
    os.write(w, data)
    try:
        p = subprocess.Popen([sys.executable, "-c", textwrap.dedent(INTERRUPTED), source,
                              str(skip)], stdin=r, stdout=subprocess.PIPE, bufsize=0)
    finally:
        os.close(r)
    return p, w


def line_of(p, seconds=60):
    """The child's next line, if it comes within `seconds`."""
    line = b""
    deadline = time.monotonic() + seconds
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([p.stdout], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            return line.decode() + "(no line within %s s)" % seconds
        byte = os.read(p.stdout.fileno(), 1)
        if not byte:
            return line.decode() + "(the child has ended)"
        line += byte
    return line.decode()


def signal_child(p):
    """Signals the child once it waits: the seconds KeyboardInterrupt took,
    and the child's word on what it let go."""
    line = line_of(p)
    if line == "opened\n":
        line = line_of(p)
    assert line == "waiting\n", line
    time.sleep(0.1)  # into the wait
    signalled = time.monotonic()
    p.send_signal(signal.SIGINT)
    line = line_of(p)
    took = time.monotonic() - signalled
    assert line == "interrupted\n", line
    left = line_of(p, 90)
    assert p.wait(timeout=60) == 0
    return took, left


def interrupted(source, skip, data=b""):
    p, w = start_child(source, skip, data)
    try:
        return signal_child(p)
    finally:
        os.close(w)
        if p.poll() is None:
            p.kill()
            p.wait()


@pytest.mark.parametrize("what", ["opening", "SAM text", "BAM"])
def test_ctrl_c_while_waiting_on_a_pipe(what, binary_files):
    # Everything but the end: the pipe stays open, and the rest never comes.
    path = {"SAM text": CASES / "plain.sam", "BAM": binary_files["fixture.bam"]}.get(what)
    data = b"" if path is None else path.read_bytes()
    if what == "BAM":
        data = data[:-len(bgzf.EOF_BLOCK)]
    elif data and not data.endswith(b"\n"):
        data += b"\n"  # a last line that is whole
    skip = -1 if path is None else len(list(corvane.blocks(path)))
    took, left = interrupted("-", skip, data)
    assert took < 1.0
    assert left.startswith("left True"), left


def test_ctrl_c_while_a_long_record_is_laid_out(tmp_path):
    # Eight billion columns whose CIGAR runs out before the second base: laid
    # out as the command line lays it out, its lines held only in part, over
    # a second, begun as the file opens; then the CIGAR read failure.
    sam = tmp_path / "long.sam"
    sam.write_text("r\t0\tc\t1\t60\t1M%s\t*\t0\t0\tAC\tII\n" % ("2000000000N" * 4))
    took, left = interrupted(str(sam), 0)
    assert took < 1.0
    assert left.startswith("left True"), left
