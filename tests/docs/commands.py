#!/usr/bin/env python3
"""Every command of the README, of docs/*.md and of the manual page's
examples works when pasted.

    commands.py SOURCE_DIR [--keep]

The pages are read in the order a newcomer reads them (README.md first,
then docs/, then corvane.1), and their shell blocks run in that order in
one bash session, as if pasted into one terminal: in a copy of the files
git tracks (nothing of the developer's tree, no build directory), with a
home directory of their own, and a PATH of the system's directories only.

- A fenced block of a page is run when its language is `sh`. A block is
  left out when the line before its fence says why:
  `<!-- not run: REASON -->`; the reasons are printed. Other languages
  (`text`, `yaml`, `python`, `cpp`, ...) are not commands, unless the line
  before says `<!-- file: PATH -->`: the block is then written to PATH,
  at that point of the session, as the page asks its reader to.
- In the manual page, every `.Bd -literal` block of EXAMPLES and every
  `.Dl` line is a command, unless a `.\\" not run: REASON` line comes just
  before it.
- The pages speak of the reader's own files, `in.bam`, `in.cram`,
  `in.sam`, `in.sam.gz` and `ref.fa`, with a sequence `chr1`: the test
  puts the fixture of the workflow's tests there under those names. It
  keeps htslib off the network: REF_PATH points nowhere until a page sets
  it, so a CRAM command that depends on a reference the page did not give
  fails.

Shell fences of any other name (`bash`, `console`, `shell`) are refused, so
that no command escapes the test, and every page of docs/ must open with a
runnable example: a shell block that runs, before its first `## ` section.
--keep leaves the directory for a look after a failure.
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

SHELL_NAMES = {"bash", "console", "shell", "shell-session", "zsh"}
MARKER = re.compile(r"<!--\s*(not run|file):\s*(.*?)\s*-->")
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")


class Block:
    def __init__(self, page, line, text, kind, detail=""):
        self.page, self.line, self.text = page, line, text
        self.kind = kind  # "run", "skip" or "file"
        self.detail = detail  # the reason, or the path

    def where(self):
        return f"{self.page}:{self.line}"


def markdown_blocks(path, name, problems):
    lines = path.read_text().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, lang = m.group(1), m.group(2)
        start = i
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        i += 1
        before = lines[start - 1].strip() if start > 0 else ""
        marker = MARKER.fullmatch(before)
        text = "\n".join(body) + "\n"
        where = start + 1
        if lang in SHELL_NAMES:
            problems.append(f"{name}:{where}: a shell block must be ```sh to be run, not ```{lang}")
        elif marker and marker.group(1) == "file":
            blocks.append(Block(name, where, text, "file", marker.group(2)))
        elif lang == "sh":
            if marker and marker.group(1) == "not run":
                blocks.append(Block(name, where, text, "skip", marker.group(2)))
            elif marker:
                problems.append(f"{name}:{where}: a shell block cannot be a file")
            else:
                blocks.append(Block(name, where, text, "run"))
    return blocks


def page_examples(path, name):
    """The commands of the manual page: its EXAMPLES' literal displays and
    every one-line display."""
    lines = path.read_text().split("\n")
    blocks = []
    section = ""
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(".Sh "):
            section = line[4:].strip()
        before = lines[i - 1] if i > 0 else ""
        reason = re.fullmatch(r'\.\\"\s*not run:\s*(.*)', before)
        if line.startswith(".Dl "):
            text = line[4:] + "\n"
            start = i + 1
            i += 1
        elif line.startswith(".Bd -literal") and section == "EXAMPLES":
            start = i + 1
            body = []
            i += 1
            while i < len(lines) and lines[i] != ".Ed":
                body.append(lines[i])
                i += 1
            i += 1
            text = "\n".join(body) + "\n"
        else:
            i += 1
            continue
        text = text.replace("\\e", "\\").replace("\\-", "-").replace("\\&", "")
        if reason:
            blocks.append(Block(name, start, text, "skip", reason.group(1)))
        else:
            blocks.append(Block(name, start, text, "run"))
    return blocks


def pages(src):
    docs = sorted((src / "docs").glob("*.md"))
    # Ordered as the README's Read more lists them, any page it does not
    # list after.
    readme = (src / "README.md").read_text()
    readme = readme[readme.find("\n## Read more"):]
    docs.sort(key=lambda p: (readme.find(f"docs/{p.name}") % (len(readme) + 1), p.name))
    return [src / "README.md", *docs]


def copy_tracked(src, tree):
    files = subprocess.run(["git", "-C", str(src), "ls-files", "-z"], capture_output=True,
                           check=True).stdout.decode().split("\0")
    for f in filter(None, files):
        source = src / f
        if not source.exists():  # deleted in the work tree
            continue
        target = tree / f
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)


def readers_files(src, tree):
    """The reader's own files, from the workflow's fixture."""
    fixture = src / "tests" / "workflow"
    shutil.copy(fixture / "fixture.bam", tree / "in.bam")
    shutil.copy(fixture / "fixture.cram", tree / "in.cram")
    shutil.copy(fixture / "fixture.fa", tree / "ref.fa")
    with open(tree / "in.sam", "wb") as out:
        subprocess.run(["samtools", "view", "-h", str(fixture / "fixture.bam")], stdout=out,
                       check=True)
    mapped = subprocess.run(["samtools", "view", "-h", "-F", "4", str(fixture / "fixture.bam")],
                            capture_output=True, check=True).stdout
    with open(tree / "in.sam.gz", "wb") as out:
        subprocess.run(["gzip", "-c"], input=mapped, stdout=out, check=True)


def session(blocks):
    """One bash script: the blocks to run, in order, each announced."""
    script = ["set -eo pipefail",
              'trap \'status=$?; [ $status -eq 0 ] || echo "FAIL at $corvane_docs_block (status $status)"\' EXIT']
    for b in blocks:
        if b.kind == "skip":
            continue
        script.append(f"corvane_docs_block={shlex.quote(b.where())}")
        script.append(f"echo \"==> {b.where()} (at $SECONDS s)\"")
        if b.kind == "file":
            path = shlex.quote(b.detail)
            end = "CORVANE_DOCS_END"
            assert end not in b.text
            script.append(f"mkdir -p \"$(dirname {path})\" && cat > {path} <<'{end}'")
            script.append(b.text + end)
        else:
            script.append(b.text)
            # set -e passes over a failure before the last command of an &&
            # list; a block's last list is checked here.
            script.append('corvane_docs_status=$?; [ $corvane_docs_status -eq 0 ] || '
                          'exit $corvane_docs_status')
    script.append("corvane_docs_block=end")
    return "\n".join(script) + "\n"


def main():
    src = Path(sys.argv[1]).resolve()
    keep = "--keep" in sys.argv[2:]
    problems = []
    blocks = []
    for page in pages(src):
        name = str(page.relative_to(src))
        found = markdown_blocks(page, name, problems)
        if name.startswith("docs/"):
            text = page.read_text()
            head = text.split("\n## ", 1)[0]
            opening = [b for b in found if b.kind == "run" and b.line <= head.count("\n") + 1]
            if not opening:
                problems.append(f"{name}: no runnable example before its first section")
        blocks += found
    blocks += page_examples(src / "corvane.1", "corvane.1")
    for p in problems:
        print("FAIL", p)

    tmp = Path(tempfile.mkdtemp(prefix="corvane-docs-"))
    tree, home = tmp / "tree", tmp / "home"
    home.mkdir()
    copy_tracked(src, tree)
    readers_files(src, tree)
    (tmp / "session.sh").write_text(session(blocks))
    env = {
        "PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
        "HOME": str(home),
        "USER": os.environ.get("USER", "root"),
        "LOGNAME": os.environ.get("LOGNAME", "root"),
        "SHELL": "/bin/bash",
        "LANG": "C.UTF-8",
        "TMPDIR": str(tmp),
        "REF_PATH": str(tmp / "no-reference-cache"),
    }
    with open(tmp / "session.log", "wb") as log:
        status = subprocess.run(["bash", str(tmp / "session.sh")], cwd=tree, env=env,
                                stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT).returncode
    ran = sum(b.kind != "skip" for b in blocks)
    print(f"{ran} blocks run, in {len({b.page for b in blocks})} pages; left out:")
    for b in blocks:
        if b.kind == "skip":
            print(f"  {b.where()}: {b.detail}")
    if status != 0:
        lines = (tmp / "session.log").read_bytes().decode(errors="replace").split("\n")
        print("\n".join(lines[-60:]))
        print(f"FAIL the session ended with status {status}; the log: {tmp / 'session.log'}")
        keep = True
    if keep:
        print(f"kept: {tmp}")
    else:
        shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(1 if status != 0 or problems else 0)


if __name__ == "__main__":
    main()
