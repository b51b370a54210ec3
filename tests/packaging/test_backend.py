"""The Python build backend's own work, apart from the compiler's: the
metadata it reads from pyproject.toml and VERSION, its sdist, and its
reading of pyproject.toml on Pythons without tomllib."""
import email.parser
import subprocess
import sys
import tarfile
import tomllib
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))
import corvane_build  # noqa: E402


def test_reads_pyproject_without_tomllib_as_tomllib_does():
    text = (ROOT / "pyproject.toml").read_text()
    assert corvane_build._toml_subset(text) == tomllib.loads(text)


@pytest.mark.parametrize("text, want", [
    ('[a.b]\nx = "p\\"q" # c\ny = [ # c\n  "r",\n  "s", ]\n\n[c]\nz = []\n',
     {"a": {"b": {"x": 'p"q', "y": ["r", "s"]}}, "c": {"z": []}}),
    ('# only\n[a]\n', {"a": {}}),
])
def test_toml_subset_reads(text, want):
    assert corvane_build._toml_subset(text) == want == tomllib.loads(text)


# Valid TOML that the subset does not read, and TOML that is not valid:
# each refused, never misread.
@pytest.mark.parametrize("text", [
    '[a]\nx = 1\n', '[a]\nx = true\n', '[a]\nx = {y = "z"}\n', '[[a]]\n', "[a]\nx = 'y'\n",
    '[a]\nx = """y"""\n', '[a]\nx.y = "z"\n', 'x = "y"\n', '[a]\nx = ["y" "z"]\n',
    '[a]\nx = ["y",,]\n', '[a]\nx = "y" "z"\n', '[a]\nx = ["y"\n', '[a]\nx =\n',
])
def test_toml_subset_refuses(text):
    with pytest.raises(ValueError, match="pyproject.toml line"):
        corvane_build._toml_subset(text)


def test_metadata_from_pyproject_and_version():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]
    text = corvane_build._metadata()
    meta = email.parser.Parser().parsestr(text)
    assert meta["Name"] == "corvane" == project["name"]
    assert meta["Version"] == (ROOT / "VERSION").read_text().strip()
    assert meta["Summary"] == project["description"]
    assert meta["License"] == project["license"] == "MIT"
    assert meta["Requires-Python"] == project["requires-python"]
    assert meta.get_all("Requires-Dist") == project["dependencies"] == ["numpy"]
    assert meta.get_payload() == (ROOT / "README.md").read_text()


def test_installed_dist_info(tmp_path):
    subprocess.run([sys.executable, "-B", str(ROOT / "python/corvane_build.py"), "dist-info",
                    str(tmp_path)], check=True)
    info = tmp_path / ("corvane-%s.dist-info" % corvane_build._version())
    assert sorted(p.name for p in info.iterdir()) == ["METADATA"]
    assert (info / "METADATA").read_text() == corvane_build._metadata()


def test_sdist_is_reproducible_and_whole(tmp_path, monkeypatch):
    monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    name = corvane_build.build_sdist(str(tmp_path / "a"))
    assert name == "corvane-%s.tar.gz" % corvane_build._version()
    assert corvane_build.build_sdist(str(tmp_path / "b")) == name
    data = (tmp_path / "a" / name).read_bytes()
    assert data == (tmp_path / "b" / name).read_bytes()
    assert sorted(p.name for p in tmp_path.glob("*/*")) == [name, name]  # no .partial left
    base = name[:-len(".tar.gz")]
    with tarfile.open(tmp_path / "a" / name) as tar:
        members = tar.getmembers()
        names = [m.name for m in members]
        assert names[0] == base + "/PKG-INFO"
        assert tar.extractfile(members[0]).read().decode() == corvane_build._metadata()
        for m in members:
            assert m.name.startswith(base + "/") and m.isfile(), m.name
            assert (m.uid, m.gid, m.uname, m.gname, m.mtime) == (0, 0, "", "", 315532800), m.name
            assert m.mode in (0o644, 0o755), m.name
            assert "__pycache__" not in m.name and not m.name.endswith(".pyc"), m.name
    for path in corvane_build.SDIST_PATHS:
        assert any(n == "%s/%s" % (base, path) or n.startswith("%s/%s/" % (base, path))
                   for n in names), path
    # What the module's build reads of each folder.
    assert base + "/src/main.cpp" in names
    assert base + "/python/module.cpp" in names
    assert base + "/include/corvane/corvane.hpp" in names
