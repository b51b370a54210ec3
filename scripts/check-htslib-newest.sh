#!/usr/bin/env bash
# The tests of BAM, CRAM and compressed input on the newest htslib and
# samtools: both built from their sources (HTSLIB_NEWEST=DIR, or
# htslib-newest in the shared folder beside the checkout or in /work/shared,
# whose build.sh PREFIX builds them), corvane built against that htslib, and
# that samtools the one the tests compare with.
#   scripts/check-htslib-newest.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-test-deps.sh
sources=
for dir in ${HTSLIB_NEWEST:+"$HTSLIB_NEWEST"} ../shared/htslib-newest /work/shared/htslib-newest; do
  if [[ -x $dir/build.sh ]]; then
    sources=$(realpath "$dir")
    break
  fi
done
if [[ -z $sources ]]; then
  echo "check-htslib-newest: no sources of the newest htslib: set HTSLIB_NEWEST to the folder of its build.sh" >&2
  exit 1
fi
build=${BUILD_DIR:-build-htslib-newest}
mkdir -p "$build"
prefix=$(realpath "$build")/htslib
# Built once per build folder; a build cut short is started again.
if [[ ! -e $prefix/.built ]]; then
  rm -rf "$prefix"
  "$sources/build.sh" "$prefix"
  touch "$prefix/.built"
fi
PKG_CONFIG_PATH=$prefix/lib/pkgconfig cmake -S . -B "$build" -G Ninja -DCORVANE_WERROR=ON \
  -DCORVANE_TESTS=ON -DCORVANE_HTSLIB=ON -DCORVANE_PYTHON=OFF -DCMAKE_BUILD_RPATH="$prefix/lib"
cmake --build "$build"
# The right library at run time, and the right samtools on PATH. ldd's
# output is taken whole first: grep -q stops at its first match, and ldd,
# still writing, would die of SIGPIPE and fail the pipe.
libraries=$(ldd "$build/corvane")
if ! grep -q " $prefix/lib/libhts" <<<"$libraries"; then
  echo "check-htslib-newest: $build/corvane does not load the htslib in $prefix/lib" >&2
  exit 1
fi
export PATH=$prefix/bin:$PATH
samtools --version | sed -n 1,2p
ctest --test-dir "$build" --output-on-failure -j2 \
  -R '^(binary\.|fuzz\.[a-z]+\.replay|pipeline\.bam|real_aligner|cli\.)'
