#!/usr/bin/env bash
# The Python module installed as the README says, offline, with pip:
# Debian's python3 from the checkout, into a virtual environment that sees
# Debian's modules, and the first other python3 on PATH, whose headers are
# there, from the release tarball. Each then lays out the example as the
# program does.
#   pip.sh CPACK BUILD_DIR SOURCE_DIR VERSION CORVANE
set -u
cpack=$1 build=$2 src=$3 version=$4 corvane=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
. "$here/../check.sh"
. "$here/tarball.sh"
trap untracked_note EXIT
export PYTHONDONTWRITEBYTECODE=1 PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1

# Blocks, a layout and the version, against the program on the example.
cat >"$tmp/try.py" <<'PY'
import sys, corvane
blocks = "".join(map(str, corvane.blocks(sys.argv[1])))
sys.stdout.write(blocks)
assert corvane.lay_out("ACGTAC", "3M1I2M", "2T2").ref == "ACT-AC"
assert corvane.__version__ == sys.argv[2], corvane.__version__
if len(sys.argv) > 3:
    import pysam
    s = pysam.AlignedSegment(pysam.AlignmentHeader.from_dict({"SQ": [{"SN": "c", "LN": 9}]}))
    s.query_name, s.query_sequence, s.cigarstring = "r", "ACGTAC", "3M1I2M"
    s.set_tag("MD", "2T2")
    assert corvane.lay_out(s).ref == "ACT-AC"
PY
"$corvane" <"$src/examples/example.sam" >"$tmp/want"

install() {  # what, python, source, venv options...
  local what=$1 python=$2 from=$3
  shift 3
  "$python" -m venv "$@" "$tmp/$what" || { echo "FAIL $what: no venv"; fail=1; return 1; }
  "$tmp/$what/bin/python" -m pip install --no-build-isolation "$from" >"$tmp/$what.log" 2>&1 ||
    { tail -30 "$tmp/$what.log"; echo "FAIL $what: pip install --no-build-isolation $from"; fail=1; return 1; }
}
try() {  # what, then try.py's arguments after the version
  local what=$1
  shift
  (cd "$tmp" && "$tmp/$what/bin/python" try.py "$src/examples/example.sam" "$version" "$@" >"$tmp/got") ||
    { echo "FAIL $what: the module"; fail=1; return; }
  cmp -s "$tmp/got" "$tmp/want" || { echo "FAIL $what: blocks differ from the program's"; fail=1; }
}

install debian /usr/bin/python3 "$src" --system-site-packages && try debian pysam

other=$(type -ap python3 | while read -r p; do
  [ "$(readlink -f "$p")" != "$(readlink -f /usr/bin/python3)" ] &&
    "$p" -c 'import sysconfig, os, sys; sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' 2>/dev/null &&
    { echo "$p"; break; }
done)
if [ -n "$other" ]; then
  make_tarball "$tmp/dist"
  install other "$other" "$tarball" && try other
  echo "other Python: $other ($("$other" --version 2>&1))"
else
  echo "no other python3 with headers on PATH: only Debian's tried"
fi
exit $fail
