#!/usr/bin/env bash
# The recipe's one build, run by conda-build in SRC_DIR, the unpacked release
# tarball, with the toolchain in CXX, CXXFLAGS and LDFLAGS: the program and
# the library, compiled once into build/. The outputs' scripts install it
# (install-corvane.sh) and build the Python module against the installed
# library (build-python.sh). CMAKE_ARGS, set by conda's compiler
# activation, is split on purpose.
set -euo pipefail
# shellcheck disable=SC2086
cmake -S . -B build -G Ninja ${CMAKE_ARGS:-} \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="${PREFIX}" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DCORVANE_TESTS=OFF \
  -DCORVANE_HTSLIB=ON \
  -DCORVANE_PYTHON=OFF
cmake --build build -j "${CPU_COUNT:-1}"
