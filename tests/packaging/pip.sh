#!/usr/bin/env bash
# The Python module as a wheel, offline: `pip wheel --no-build-isolation`
# with Debian's python3 from the checkout, and with the first other python3
# on PATH whose headers are there from the module's sdist; each wheel then
# installed by pip into a fresh virtual environment with no compiler and no
# CMake on PATH, where the module lays out the example as the program does.
#   pip.sh SOURCE_DIR VERSION CORVANE
set -u
src=$1 version=$2 corvane=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$here/../check.sh"
export PYTHONDONTWRITEBYTECODE=1 PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1

# Blocks, a layout, the version and the metadata, against the program on
# the example.
cat >"$tmp/try.py" <<'PY'
import sys, importlib.metadata as m, corvane
blocks = "".join(map(str, corvane.blocks(sys.argv[1])))
sys.stdout.write(blocks)
assert corvane.lay_out("ACGTAC", "3M1I2M", "2T2").ref == "ACT-AC"
assert corvane.__version__ == m.version("corvane") == sys.argv[2], corvane.__version__
assert m.requires("corvane") == ["numpy"], m.requires("corvane")
assert corvane.__file__.startswith(sys.prefix), (corvane.__file__, sys.prefix)
if len(sys.argv) > 3:
    import pysam
    s = pysam.AlignedSegment(pysam.AlignmentHeader.from_dict({"SQ": [{"SN": "c", "LN": 9}]}))
    s.query_name, s.query_sequence, s.cigarstring = "r", "ACGTAC", "3M1I2M"
    s.set_tag("MD", "2T2")
    assert corvane.lay_out(s).ref == "ACT-AC"
PY
"$corvane" <"$src/examples/example.sam" >"$tmp/want"

wheel() {  # what, python, source: builds the wheel into $tmp/what-wheel
  "$2" -m pip wheel --no-build-isolation --no-deps -w "$tmp/$1-wheel" "$3" >"$tmp/$1-wheel.log" 2>&1 ||
    { tail -30 "$tmp/$1-wheel.log"; echo "FAIL $1: pip wheel --no-build-isolation $3"; fail=1; return 1; }
  local made
  made=$(cd "$tmp/$1-wheel" && ls)
  [[ $made == "corvane-$version-"*.whl ]] || { echo "FAIL $1: the wheel is $made"; fail=1; return 1; }
}
install() {  # what, python, pip options..., then the venv's options after --
  local what=$1 python=$2 venv=$tmp/$1-venv pip=() found
  shift 2
  while [ $# -gt 0 ] && [ "$1" != -- ]; do pip+=("$1"); shift; done
  shift
  "$python" -m venv "$@" "$venv" || { echo "FAIL $what: no venv"; fail=1; return 1; }
  # No compiler, CMake or anything else of the system's on PATH.
  found=$(PATH=$venv/bin /bin/sh -c 'command -v c++ cc g++ gcc clang++ cmake ninja' 2>/dev/null)
  [ -z "$found" ] || { echo "FAIL $what: PATH still finds $found"; fail=1; return 1; }
  env -u CXX -u CC -u CMAKE PATH="$venv/bin" python -m pip install "${pip[@]}" "$tmp/$what-wheel"/*.whl \
    >"$tmp/$what-install.log" 2>&1 ||
    { tail -30 "$tmp/$what-install.log"; echo "FAIL $what: pip install of the wheel"; fail=1; return 1; }
}
try() {  # what, then try.py's arguments after the version
  local what=$1
  shift
  (cd "$tmp" && env PATH="$tmp/$what-venv/bin" python try.py "$src/examples/example.sam" "$version" "$@" \
     >"$tmp/got") || { echo "FAIL $what: the module"; fail=1; return; }
  cmp -s "$tmp/got" "$tmp/want" || { echo "FAIL $what: blocks differ from the program's"; fail=1; }
}

# Debian's numpy and pysam, seen from the venv, meet the wheel's dependency.
wheel debian /usr/bin/python3 "$src" &&
  install debian /usr/bin/python3 -- --system-site-packages && try debian pysam

other=$(type -ap python3 | while read -r p; do
  [ "$(readlink -f "$p")" != "$(readlink -f /usr/bin/python3)" ] &&
    "$p" -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null &&
    { echo "$p"; break; }
done)
if [ -n "$other" ]; then
  other=$("$other" -c 'import sys; print(sys.executable)')
  # The sdist as a frontend asks for it, then the wheel from the sdist. With
  # no index here, the venv goes without numpy, which the module does not
  # import yet: --no-deps.
  mkdir "$tmp/sdist"
  sdist=$(cd "$src/python" && "$other" -B -c 'import sys, corvane_build as b; print(b.build_sdist(sys.argv[1]))' \
          "$tmp/sdist") || { echo "FAIL build_sdist"; exit 1; }
  wheel other "$other" "$tmp/sdist/$sdist" && install other "$other" --no-deps -- && try other
  echo "other Python: $other ($("$other" --version 2>&1))"
else
  echo "no other python3 with headers on PATH: only Debian's tried"
fi
exit $fail
