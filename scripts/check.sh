#!/usr/bin/env bash
# Builds corvane and runs every test. Extra arguments go to cmake, e.g.
#   BUILD_DIR=build-asan scripts/check.sh -DCORVANE_SANITIZE=ON
# CHECK_TESTS and CHECK_SKIP, when set, are regular expressions of the tests
# to run (ctest -R) and to leave out (ctest -E), for a lane that needs only
# some of them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
started=$SECONDS
took() { echo "$(((SECONDS - $1) / 60)) min $(((SECONDS - $1) % 60)) s"; }

echo "check: 1. install from Debian's archive what the tests need, if anything is missing"
echo "       2. build corvane and its tests in $build/"
echo "       3. run every test, two at a time, each named as it ends"
echo "       (on 2 cores: some minutes to install, 1 or 2 to build, 10 to 20 for the tests)"
scripts/install-test-deps.sh

step=$SECONDS
echo "check: building in $build/"
# Every test, so GoogleTest, htslib and the Python module are required rather
# than optional; the module for Debian's python3, which has pysam and pytest.
cmake -S . -B "$build" -G Ninja -DCORVANE_WERROR=ON -DCORVANE_TESTS=ON -DCORVANE_HTSLIB=ON \
  -DCORVANE_PYTHON=ON -DPython_EXECUTABLE=/usr/bin/python3 "$@"
cmake --build "$build"
built=$(took "$step")

step=$SECONDS
select=()
[[ -z ${CHECK_TESTS:-} ]] || select+=(-R "$CHECK_TESTS")
[[ -z ${CHECK_SKIP:-} ]] || select+=(-E "$CHECK_SKIP")
tests=$(ctest --test-dir "$build" -N "${select[@]}" | sed -n 's/^Total Tests: //p')
echo "check: built in $built; running the $tests tests, two at a time"
status=0
ctest --test-dir "$build" --output-on-failure -j2 "${select[@]}" || status=$?
echo "check: the tests took $(took "$step"); all of it $(took "$started")"
exit $status
