"""The build backend of corvane's Python module (PEP 517).

CMake builds the extension against the Python that runs pip, and the wheel
is zipped here. It needs nothing but the standard library, CMake and a C++
compiler, with pybind11's CMake files (Debian: pybind11-dev), so that

    python3 -m pip install --no-build-isolation .

works offline for any Python 3 whose headers are present, setuptools or not.
CMAKE names the cmake program; CMAKE_ARGS adds arguments to its configure
step (-DCORVANE_HTSLIB=OFF, say); CXX and CXXFLAGS are CMake's own.
"""

import base64
import hashlib
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
NAME = "corvane"


def _version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(corvane VERSION ([0-9.]+)", text).group(1)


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


def _metadata():
    return (
        "Metadata-Version: 2.1\n"
        "Name: %s\n"
        "Version: %s\n"
        "Summary: Alignment records laid out as read, match and reference lines, "
        "from SEQ, CIGAR and MD alone\n"
        "License: MIT\n"
        "Requires-Python: >=3.7\n" % (NAME, _version())
    )


def _dist_info(directory):
    """Writes the .dist-info folder into `directory`; its name."""
    name = "%s-%s.dist-info" % (NAME, _version())
    info = pathlib.Path(directory) / name
    info.mkdir(parents=True, exist_ok=True)
    (info / "METADATA").write_text(_metadata())
    (info / "WHEEL").write_text(
        "Wheel-Version: 1.0\nGenerator: corvane_build\nRoot-Is-Purelib: false\nTag: %s\n" % _tag())
    shutil.copy(str(ROOT / "LICENSE"), str(info / "LICENSE"))
    return name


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


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _dist_info(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    wheel = "%s-%s-%s.whl" % (NAME, _version(), _tag())
    stage = pathlib.Path(tempfile.mkdtemp(prefix="corvane-wheel-"))
    try:
        _build_extension(stage)
        info = _dist_info(stage)
        files = sorted(p for p in (stage / NAME).iterdir() if p.is_file())
        files += sorted((stage / info).iterdir())
        record = "%s/RECORD" % info
        # Written whole under a name of its own, then renamed: pip never
        # finds half a wheel.
        partial = pathlib.Path(wheel_directory) / (wheel + ".partial")
        with zipfile.ZipFile(str(partial), "w", zipfile.ZIP_DEFLATED) as z:
            lines = []
            for path in files:
                data = path.read_bytes()
                name = path.relative_to(stage).as_posix()
                z.writestr(name, data)
                lines.append(_record_line(name, data))
            lines.append("%s,,\n" % record)
            z.writestr(record, "".join(lines))
        os.replace(str(partial), str(pathlib.Path(wheel_directory) / wheel))
    finally:
        shutil.rmtree(str(stage), ignore_errors=True)
    return wheel
