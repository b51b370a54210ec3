#!/usr/bin/env python3
"""Reads the conda recipe the way conda-build does: Jinja first, then YAML.

    recipe.py check META VERSION [TARBALL]
        The recipe names corvane VERSION, builds once for its two outputs,
        corvane (no Python in it) and py-corvane, has what bioconda asks of
        a recipe and, given the tarball, fetches exactly that file: its name
        in the url, its sha256, its licence file.
    recipe.py outputs META
        Each output's name and script, a line each.
    recipe.py commands META OUTPUT
        The output's test commands, its imports first, each ended by a NUL.
    recipe.py source-files META OUTPUT
        The files of the source its test needs, a line each.
"""
import hashlib
import re
import sys
import tarfile
from pathlib import Path

import jinja2
import yaml


def render(path):
    env = jinja2.Environment(undefined=jinja2.StrictUndefined)
    # conda-build's own functions, near enough for reading the recipe.
    env.globals["compiler"] = lambda lang: f"{lang}_compiler"
    env.globals["pin_subpackage"] = lambda name, **_: f"{name} (pinned)"
    env.globals["pin_compatible"] = lambda name, **_: f"{name} (pinned)"
    return yaml.safe_load(env.from_string(Path(path).read_text()).render())


def names(requirements):
    return {str(r).split()[0] for r in requirements or []}


def output(meta, name):
    return next(o for o in meta.get("outputs", []) if o.get("name") == name)


def check(meta, recipe_dir, version, tarball=None):
    failures = []

    def want(what, ok):
        if not ok:
            failures.append(what)

    pkg, src = meta.get("package", {}), meta.get("source", {})
    about, req = meta.get("about", {}), meta.get("requirements", {})
    want(f"package is corvane-split {version}: {pkg}",
         pkg.get("name") == "corvane-split" and str(pkg.get("version")) == version)
    url = str(src.get("url", ""))
    want(f"url names corvane-{version}.tar.gz: {url}", url.endswith(f"/corvane-{version}.tar.gz"))
    sha = str(src.get("sha256", ""))
    want(f"sha256 is 64 hex digits: {sha}", re.fullmatch(r"[0-9a-f]{64}", sha))
    # The one build: the core, without Python.
    want(f"build requirements: {req.get('build')}",
         {"cxx_compiler", "cmake", "ninja", "pkg-config"} <= names(req.get("build")))
    want(f"host requirements, htslib and no Python: {req.get('host')}",
         names(req.get("host")) == {"htslib"})
    outputs = [o.get("name") for o in meta.get("outputs", [])]
    want(f"outputs corvane and py-corvane: {outputs}", outputs == ["corvane", "py-corvane"])
    if outputs == ["corvane", "py-corvane"]:
        program, module = output(meta, "corvane"), output(meta, "py-corvane")
        for o in (program, module):
            want(f"{o['name']}: its script in the recipe", (recipe_dir / str(o.get("script"))).is_file())
            commands = o.get("test", {}).get("commands")
            want(f"{o['name']}: test commands", commands and all(isinstance(c, str) for c in commands))
        r = program.get("requirements", {})
        want(f"corvane: no Python: {r}",
             not any("python" in n for k in ("build", "host", "run") for n in names(r.get(k))))
        want("corvane: no Python in its test",
             not any(re.search(r"\bpython", c) for c in program.get("test", {}).get("commands", [])))
        want("corvane: run_exports for what links its library",
             program.get("build", {}).get("run_exports"))
        r = module.get("requirements", {})
        want(f"py-corvane host: python, pybind11 and corvane pinned: {r.get('host')}",
             {"python", "pybind11", "corvane"} <= names(r.get("host"))
             and "corvane (pinned)" in r.get("host", []))
        want(f"py-corvane run: python and numpy: {r.get('run')}",
             {"python", "numpy"} <= names(r.get("run")))
        want("py-corvane: the module imported in the test",
             "corvane" in module.get("test", {}).get("imports", []))
    want(f"licence MIT in LICENSE: {about}",
         about.get("license") == "MIT" and about.get("license_file") == "LICENSE")
    want("about: home, summary, description",
         all(str(about.get(k, "")).strip() for k in ("home", "summary", "description")))
    if tarball:
        data = Path(tarball).read_bytes()
        want(f"sha256 is that of {tarball}", hashlib.sha256(data).hexdigest() == sha)
        want(f"url names {Path(tarball).name}", url.rsplit("/", 1)[-1] == Path(tarball).name)
        with tarfile.open(tarball) as t:
            want("the tarball holds LICENSE", f"corvane-{version}/LICENSE" in t.getnames())
    for f in failures:
        print("FAIL recipe:", f)
    return not failures


if __name__ == "__main__":
    mode, path = sys.argv[1], sys.argv[2]
    meta = render(path)
    if mode == "outputs":
        sys.stdout.write("".join(f"{o['name']} {o['script']}\n" for o in meta["outputs"]))
    elif mode == "commands":
        test = output(meta, sys.argv[3]).get("test", {})
        # conda-build tests each of `imports` with the environment's python.
        commands = ["python -c 'import %s'" % m for m in test.get("imports", [])]
        sys.stdout.write("".join(c + "\0" for c in commands + test.get("commands", [])))
    elif mode == "source-files":
        test = output(meta, sys.argv[3]).get("test", {})
        sys.stdout.write("".join(f + "\n" for f in test.get("source_files", [])))
    else:
        sys.exit(0 if check(meta, Path(path).parent, *sys.argv[3:]) else 1)
