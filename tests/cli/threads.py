#!/usr/bin/env python3
"""How many threads corvane runs: as many as the processors it may use (its
CPU affinity), or CORVANE_THREADS; on one, no thread but the first. A value
of CORVANE_THREADS that is no number of threads is said, once, on standard
error, and the run goes on with the default; an empty one is no value.

    threads.py CORVANE [--sanitizer-thread]

ThreadSanitizer starts a thread of its own beside the program's second.

Threads are counted in /proc while corvane waits for input on a pipe that
stays open, after its first record has come back.
"""
import os
import select
import subprocess
import sys
import time

BIN = sys.argv[1]
SANITIZER_THREAD = "--sanitizer-thread" in sys.argv[2:]
RECORD = b"r1\t0\tc\t1\t60\t4M\t=\t0\t0\tACGT\tIIII\n"
BLOCK = b"r1\t0\tc\t1\t60\t4M\t=\t0\t0\nACGT\n||||\nACGT\n"
failures = []


def threads_while_waiting(env, prefix=()):
    """The number of threads of a corvane that waits for input."""
    proc = subprocess.Popen([*prefix, BIN], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env, bufsize=0)
    try:
        proc.stdin.write(RECORD)
        got, deadline = b"", time.monotonic() + 10
        while got != BLOCK and time.monotonic() < deadline:
            if select.select([proc.stdout], [], [], 0.1)[0]:
                got += os.read(proc.stdout.fileno(), 4096)
        if got != BLOCK:
            return f"no block, got {got!r}"
        return len(os.listdir(f"/proc/{proc.pid}/task"))
    finally:
        proc.stdin.close()
        proc.wait(10)


def check(what, got, want):
    if SANITIZER_THREAD and isinstance(want, int) and want > 1 and got == want + 1:
        got = want
    print(f"{what}: {got}{'' if got == want else f', want {want}'}")
    if got != want:
        failures.append(what)


def main():
    env = {k: v for k, v in os.environ.items() if k != "CORVANE_THREADS"}
    usable = len(os.sched_getaffinity(0))
    check("default", threads_while_waiting(env), usable)
    check("taskset to one processor", threads_while_waiting(env, ("taskset", "-c", "0")), 1)
    for n in (1, 3):
        check(f"CORVANE_THREADS={n}", threads_while_waiting({**env, "CORVANE_THREADS": str(n)}), n)

    run = subprocess.run([BIN], input=RECORD, capture_output=True,
                         env={**env, "CORVANE_THREADS": ""})
    check("CORVANE_THREADS empty", (run.returncode, run.stdout, run.stderr), (0, BLOCK, b""))
    for value in ("0", "x", "1025"):
        run = subprocess.run([BIN], input=RECORD, capture_output=True,
                             env={**env, "CORVANE_THREADS": value})
        want = (b'corvane: CORVANE_THREADS="%s" is not a number of threads from 1 to 1024: it is '
                b"ignored, and corvane uses %d, the processors it may run on\n"
                % (value.encode(), usable))
        check(f"CORVANE_THREADS={value!r}", (run.returncode, run.stdout, run.stderr),
              (0, BLOCK, want))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
