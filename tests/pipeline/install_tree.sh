#!/usr/bin/env bash
# `cmake --install` puts the program, its manual page and the library where
# docs/install.md and docs/cpp.md say, under a prefix given at install time and
# under DESTDIR; and a project of the library's users writes what the program
# writes, both built against the installed tree and with the source tree added
# as a subdirectory (as FetchContent adds it).
#   install_tree.sh CMAKE BUILD_DIR SOURCE_DIR WITH_HTSLIB [CONFIG]
# CONFIG: the build type in lower case, which names one installed file.
set -u
cmake=$1 build=$2 src=$3 hts=$4 config=${5:-noconfig}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/../check.sh"

library="./include/corvane/corvane.hpp ./include/corvane/outcome.hpp ./include/corvane/version.hpp \
./lib/cmake/corvane/corvane-config-version.cmake ./lib/cmake/corvane/corvane-config.cmake \
./lib/cmake/corvane/corvane-targets-$config.cmake ./lib/cmake/corvane/corvane-targets.cmake \
./lib/libcorvane.a ./lib/pkgconfig/corvane.pc"
"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null || { echo "FAIL cmake --install"; exit 1; }
check "installed files" "$(cd "$tmp/prefix" && find . -type f | sort | tr '\n' ' ')" \
  "./bin/corvane $library ./share/man/man1/corvane.1 "
check "installed program" "$("$tmp/prefix/bin/corvane" --version 2>&1)" 1.0.0
cmp -s "$src/corvane.1" "$tmp/prefix/share/man/man1/corvane.1" || { echo "FAIL installed page differs"; fail=1; }

DESTDIR=$tmp/stage "$cmake" --install "$build" --prefix /opt/corvane >/dev/null ||
  { echo "FAIL cmake --install with DESTDIR"; exit 1; }
check "staged files" "$(cd "$tmp/stage" && find . -type f | sort | tr '\n' ' ')" \
  "./opt/corvane/bin/corvane ${library//.\//./opt/corvane/} ./opt/corvane/share/man/man1/corvane.1 "

# The consumer, configured afresh against the prefix alone; and the same
# source compiled with what pkg-config says, each .pc naming the prefix it
# was installed under.
"$cmake" -S "$src/tests/pipeline/consumer" -B "$tmp/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$tmp/prefix" >"$tmp/consumer.log" 2>&1 &&
  "$cmake" --build "$tmp/consumer" >>"$tmp/consumer.log" 2>&1 ||
  { cat "$tmp/consumer.log"; echo "FAIL the consumer project does not build"; exit 1; }
# The same with the source tree as a subproject, which installs nothing of
# its own.
"$cmake" -S "$src/tests/pipeline/consumer" -B "$tmp/guest" -G Ninja \
  -DCORVANE_SOURCE_DIR="$src" >"$tmp/guest.log" 2>&1 &&
  "$cmake" --build "$tmp/guest" --target blocks >>"$tmp/guest.log" 2>&1 ||
  { cat "$tmp/guest.log"; echo "FAIL the consumer project does not build with corvane's source tree"; exit 1; }
"$cmake" --install "$tmp/guest" --prefix "$tmp/guest-prefix" >/dev/null 2>&1
check "files a subproject installs" "$(find "$tmp/guest-prefix" -type f 2>/dev/null)" ""
check "staged .pc" "$(grep '^prefix=' "$tmp/stage/opt/corvane/lib/pkgconfig/corvane.pc")" "prefix=/opt/corvane"
pc_flags=$(PKG_CONFIG_PATH=$tmp/prefix/lib/pkgconfig pkg-config --cflags --libs corvane)
# shellcheck disable=SC2086
c++ -std=c++20 -o "$tmp/blocks-pc" "$src/tests/pipeline/consumer/blocks.cpp" $pc_flags >"$tmp/pc.log" 2>&1 ||
  { cat "$tmp/pc.log"; echo "FAIL the pkg-config consumer: $pc_flags"; exit 1; }
corvane=$tmp/prefix/bin/corvane
same_as_program() {  # what, input, then the consumer's arguments after the input
  local what=$1 input=$2
  shift 2
  for consumer in "$tmp/consumer/blocks" "$tmp/guest/blocks"; do
    same_for "$consumer" "$what (${consumer#"$tmp"/})" "$input" "$@"
  done
}
same_for() {  # consumer, what, input, then the consumer's arguments after the input
  local consumer=$1 what=$2 input=$3
  shift 3
  "$consumer" "$input" "$@" >"$tmp/got.out" 2>"$tmp/got.err"
  local got=$?
  if (($#)); then
    samtools view -u -F 4 "$input" "$@" | "$corvane" >"$tmp/want.out" 2>"$tmp/want.err"
  else
    "$corvane" <"$input" >"$tmp/want.out" 2>"$tmp/want.err"
  fi
  local want=$?
  check "$what: status" "$got" "$want"
  cmp -s "$tmp/got.out" "$tmp/want.out" || { echo "FAIL $what: standard output differs"; fail=1; }
  cmp -s "$tmp/got.err" "$tmp/want.err" || { echo "FAIL $what: standard error differs"; fail=1; }
}
for case in mixed md-guided short-lines cigar-seq-longer; do
  same_as_program "$case" "$src/tests/cli/cases/$case.sam"
done
if [ "$hts" = TRUE ]; then
  cp "$src/tests/pipeline/fixture.bam" "$src/tests/pipeline/fixture.bam.bai" "$tmp/"
  touch "$tmp/fixture.bam.bai"  # newer than the BAM, whatever the checkout did
  same_as_program "BAM" "$tmp/fixture.bam"
  same_as_program "BAM, two regions" "$tmp/fixture.bam" 'gi|9626243|ref|NC_001416.1|:12000-14000' \
    'gi|9626243|ref|NC_001416.1|:13000-20000'
fi
same_for "$tmp/blocks-pc" "pkg-config: mixed" "$src/tests/cli/cases/mixed.sam"
[ "$hts" = TRUE ] && same_for "$tmp/blocks-pc" "pkg-config: BAM" "$tmp/fixture.bam"
exit $fail
