"""The build backend of corvane's Python module (PEP 517).

CMake builds the extension against the Python that runs pip, and the wheel
is zipped here. It needs nothing but the standard library, CMake and a C++
compiler, with pybind11's CMake files (Debian: pybind11-dev), so that

    python3 -m pip install --no-build-isolation .
    python3 -m pip wheel --no-build-isolation .

work offline for any Python 3 whose headers are present, setuptools or not.
CMAKE names the cmake program; CMAKE_ARGS adds arguments to its configure
step (-DCORVANE_HTSLIB=OFF, say); CXX and CXXFLAGS are CMake's own.

The metadata come from pyproject.toml's [project] table and the version
from VERSION, for the wheel, the sdist and the .dist-info that a CMake
install of the module writes (`corvane_build.py dist-info DIR`), so that the
Debian and conda packages say what the wheel says.
"""

import base64
import gzip
import hashlib
import io
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
NAME = "corvane"
# What the module's build reads, and so what its sdist holds.
SDIST_PATHS = ("CMakeLists.txt", "VERSION", "LICENSE", "README.md", "pyproject.toml", "include",
               "src", "python", "packaging/corvane-config.cmake.in", "packaging/corvane.pc.in")


def _version():
    return (ROOT / "VERSION").read_text().strip()


def _toml_subset(text):
    """pyproject.toml without tomllib (Python before 3.11): tables, and keys
    whose values are strings or arrays of strings, which is all the file
    uses. Anything else is refused rather than misread."""
    scan = re.compile(r'(?P<space>[ \t]+)|(?P<comment>#[^\n]*)|(?P<newline>\n)'
                      r'|(?P<string>"(?:[^"\\\n]|\\.)*")|(?P<mark>[\[\]=,])'
                      r'|(?P<key>[A-Za-z0-9_.-]+)|(?P<other>.)')
    tokens = [(m.lastgroup, m.group(), text.count("\n", 0, m.start()) + 1)
              for m in scan.finditer(text + "\n") if m.lastgroup not in ("space", "comment")]
    data, table, i = {}, None, 0

    def take(*kinds, skip_newlines=False):
        nonlocal i
        while skip_newlines and i < len(tokens) and tokens[i][0] == "newline":
            i += 1
        kind, value, line = tokens[i] if i < len(tokens) else ("end", "", "the end")
        if kind not in kinds and value not in kinds:
            raise ValueError("pyproject.toml line %s: %r where this backend reads only tables, "
                             "strings and arrays of strings (Python 3.11's tomllib reads more)"
                             % (line, value))
        i += 1
        return value

    while i < len(tokens):
        if take("newline", "[", "key") == "\n":
            continue
        if tokens[i - 1][1] == "[":
            table = data
            for part in take("key").split("."):
                table = table.setdefault(part, {})
            take("]")
        else:
            key = tokens[i - 1][1]
            if table is None or "." in key:
                raise ValueError("pyproject.toml line %s: a key outside a table" % tokens[i - 1][2])
            take("=")
            if take("string", "[") == "[":
                items = []
                while take("string", "]", skip_newlines=True) != "]":
                    items.append(json.loads(tokens[i - 1][1]))
                    if take(",", "]", skip_newlines=True) == "]":
                        break
                table[key] = items
            else:
                table[key] = json.loads(tokens[i - 1][1])
        take("newline")
    return data


def _project():
    text = (ROOT / "pyproject.toml").read_text()
    try:
        import tomllib
    except ImportError:
        return _toml_subset(text)["project"]
    return tomllib.loads(text)["project"]


def _metadata():
    """The core metadata (METADATA, PKG-INFO) from the [project] table."""
    p = _project()
    if p["name"] != NAME or p.get("dynamic") != ["version"]:
        raise ValueError("pyproject.toml: name must be %s, and the version dynamic" % NAME)
    lines = ["Metadata-Version: 2.1", "Name: " + NAME, "Version: " + _version(),
             "Summary: " + p["description"], "License: " + p["license"]]
    if p.get("keywords"):
        lines.append("Keywords: " + ",".join(p["keywords"]))
    lines += ["Classifier: " + c for c in p.get("classifiers", [])]
    lines.append("Requires-Python: " + p["requires-python"])
    lines += ["Requires-Dist: " + d for d in p.get("dependencies", [])]
    readme = ROOT / p["readme"]
    if readme.suffix != ".md":
        raise ValueError("pyproject.toml: the readme is Markdown")
    lines.append("Description-Content-Type: text/markdown")
    return "\n".join(lines) + "\n\n" + readme.read_text()


def _dist_info(directory, wheel_tag=None):
    """Writes the .dist-info folder into `directory`; its name. With a tag,
    the wheel's own files too."""
    name = "%s-%s.dist-info" % (NAME, _version())
    info = pathlib.Path(directory) / name
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    if wheel_tag:
        (info / "WHEEL").write_text("Wheel-Version: 1.0\nGenerator: corvane_build\n"
                                    "Root-Is-Purelib: false\nTag: %s\n" % wheel_tag)
        for licence in _project().get("license-files", []):
            shutil.copy(str(ROOT / licence), str(info / licence))
    return name


def _tag():
    """The wheel's tag for the Python that runs the build."""
    if sys.implementation.name == "cpython":
        python = "cp%d%d" % sys.version_info[:2]
        abi = python + getattr(sys, "abiflags", "")
    else:
        python = "%s%d%d" % (sys.implementation.name, *sys.version_info[:2])
        abi = sysconfig.get_config_var("SOABI").replace("-", "_").replace(".", "_")
    platform = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return "%s-%s-%s" % (python, abi, platform)


def _epoch():
    """SOURCE_DATE_EPOCH for the archives' dates, as reproducible builds ask;
    else 1980-01-01, the first date a zip file can hold."""
    return max(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")), 315532800)


def _build_extension(stage):
    """Builds the module into `stage`/corvane with CMake."""
    build = pathlib.Path(tempfile.mkdtemp(prefix="corvane-build-"))
    try:
        cmake = os.environ.get("CMAKE", "cmake")
        configure = [cmake, "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DCORVANE_PYTHON=ON", "-DCORVANE_TESTS=OFF",
                     "-DPython_EXECUTABLE=" + sys.executable,
                     "-DCORVANE_PYTHON_OUTPUT_DIR=" + str(stage / NAME)]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        subprocess.run([cmake, "--build", str(build), "--target", "_corvane", "--parallel"],
                       check=True)
    finally:
        shutil.rmtree(str(build), ignore_errors=True)


def _record_line(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d\n" % (path, digest, len(data))


def _publish(directory, name, write):
    """Has `write` fill a file under a name of its own, then renames it:
    pip never finds half an archive."""
    final = pathlib.Path(directory) / name
    partial = final.with_name(name + ".partial")
    try:
        with open(str(partial), "wb") as f:
            write(f)
        os.replace(str(partial), str(final))
    finally:
        if partial.exists():
            partial.unlink()
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _dist_info(metadata_directory, _tag())


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    tag = _tag()
    stage = pathlib.Path(tempfile.mkdtemp(prefix="corvane-wheel-"))
    try:
        _build_extension(stage)
        info = _dist_info(stage, tag)
        files = sorted(p for p in (stage / NAME).iterdir() if p.is_file())
        files += sorted((stage / info).iterdir())
        record = "%s/RECORD" % info
        date = time.gmtime(_epoch())[:6]

        def write(f):
            with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as z:
                lines = []
                for path in files:
                    data = path.read_bytes()
                    name = path.relative_to(stage).as_posix()
                    entry = zipfile.ZipInfo(name, date)
                    entry.external_attr = (0o100755 if os.access(str(path), os.X_OK) else 0o100644) << 16
                    z.writestr(entry, data, zipfile.ZIP_DEFLATED)
                    lines.append(_record_line(name, data))
                lines.append("%s,,\n" % record)
                entry = zipfile.ZipInfo(record, date)
                entry.external_attr = 0o100644 << 16
                z.writestr(entry, "".join(lines), zipfile.ZIP_DEFLATED)

        return _publish(wheel_directory, "%s-%s-%s.whl" % (NAME, _version(), tag), write)
    finally:
        shutil.rmtree(str(stage), ignore_errors=True)


def _sdist_files():
    """(archive path, file) for what SDIST_PATHS names, in order; no byte
    code, nothing a build leaves."""
    found = []
    for top in SDIST_PATHS:
        path = ROOT / top
        if path.is_file():
            found.append(path)
        elif path.is_dir():
            found += [p for p in path.rglob("*")
                      if p.is_file() and "__pycache__" not in p.parts and p.suffix != ".pyc"]
        else:
            raise FileNotFoundError("the sdist needs %s, which is missing" % path)
    return sorted((p.relative_to(ROOT).as_posix(), p) for p in found)


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, _version())
    mtime = _epoch()

    def add(tar, name, data, mode):
        entry = tarfile.TarInfo("%s/%s" % (base, name))
        entry.size, entry.mtime, entry.mode = len(data), mtime, mode
        entry.uid = entry.gid = 0
        entry.uname = entry.gname = ""
        tar.addfile(entry, io.BytesIO(data))

    def write(f):
        # gzip without a name and with a fixed date: the same bytes each time.
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, mtime=0) as z:
            with tarfile.open(fileobj=z, mode="w", format=tarfile.PAX_FORMAT) as tar:
                add(tar, "PKG-INFO", _metadata().encode(), 0o644)
                for name, path in _sdist_files():
                    add(tar, name, path.read_bytes(),
                        0o755 if os.access(str(path), os.X_OK) else 0o644)

    return _publish(sdist_directory, base + ".tar.gz", write)


if __name__ == "__main__":
    # corvane_build.py dist-info DIR: the .dist-info of an installed module.
    if len(sys.argv) != 3 or sys.argv[1] != "dist-info":
        sys.exit("usage: corvane_build.py dist-info DIRECTORY")
    _dist_info(sys.argv[2])
