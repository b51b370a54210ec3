#!/usr/bin/env bash
# The release tarball: the same bytes from two runs; the files git tracks
# and nothing else; and, unpacked in a fresh directory, the README's first
# command builds corvane and runs it on the example, and the build passes a
# smoke test (a BAM read, the golden whole-program cases). The whole suite
# runs from the checkout; here only what the tarball itself must prove.
#   distcheck.sh SOURCE_DIR VERSION CORVANE
set -u
src=$1 version=$2 oracle=$3
tmp=$(mktemp -d)
. "$(dirname "${BASH_SOURCE[0]}")/../check.sh"
. "$(dirname "${BASH_SOURCE[0]}")/tarball.sh"
trap untracked_note EXIT

make_tarball "$tmp/dist"
first=$tarball
make_tarball "$tmp/again"
cmp -s "$first" "$tarball" || { echo "FAIL two runs give two tarballs"; fail=1; }
check "tarball" "$(cd "$tmp/dist" && ls ./*.tar.gz)" "./corvane-$version.tar.gz"

# What serves only the checkout and the conda recipe stay out (see
# .gitattributes); the modes are git's, whatever the umask.
want=$(git -C "$src" ls-tree -r --name-only "$commit" | grep -vE '^(\.git|\.ci/|\.clang-|packaging/conda/)' |
       sed "s|^|corvane-$version/|" | sort)
check "tarball contents" "$(tar -tzf "$tarball" | grep -v '/$' | sort)" "$want"
check "tarball modes" "$(tar -tvzf "$tarball" | awk '{print $1}' | sort -u | tr '\n' ' ')" \
  "-rw-r--r-- -rwxr-xr-x drwxr-xr-x "

mkdir "$tmp/fresh"
tar -xzf "$tarball" -C "$tmp/fresh"
cd "$tmp/fresh/corvane-$version" || exit 1
awk '/^```sh$/ {on = 1; next} on && /^```/ {exit} on {print}' README.md >"$tmp/readme1.sh"
[ -s "$tmp/readme1.sh" ] || { echo "FAIL README has no command"; exit 1; }
env -u BUILD_DIR bash -e "$tmp/readme1.sh" >"$tmp/out1" 2>"$tmp/err1" ||
  { tail -40 "$tmp/err1"; echo "FAIL README's first command: $(cat "$tmp/readme1.sh")"; exit 1; }
# cmake's own messages come first on standard output; corvane's blocks end it.
"$oracle" <"$src/examples/example.sam" >"$tmp/want1"
tail -c "$(wc -c <"$tmp/want1")" "$tmp/out1" | cmp -s - "$tmp/want1" ||
  { echo "FAIL the first command's output does not end in corvane's on example.sam"; fail=1; }

# The smoke test, on what the tarball itself holds.
build/corvane <tests/pipeline/fixture.bam 2>&1 | cmp -s - tests/pipeline/fixture.out ||
  { echo "FAIL the tarball's corvane on a BAM"; fail=1; }
# The golden cases need the memory probe too, which the first command leaves
# unbuilt.
cmake --build build --target peak_rss >"$tmp/probe.log" 2>&1 ||
  { tail -20 "$tmp/probe.log"; echo "FAIL the memory probe does not build"; fail=1; }
ctest --test-dir build -R '^cli\.' -j2 >"$tmp/ctest.log" 2>&1 ||
  { tail -30 "$tmp/ctest.log"; echo "FAIL the golden cases"; fail=1; }
grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$tmp/ctest.log" ||
  { tail -20 "$tmp/ctest.log"; echo "FAIL no golden case ran"; fail=1; }
exit $fail
