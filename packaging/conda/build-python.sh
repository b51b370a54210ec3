#!/usr/bin/env bash
# The output py-corvane: the module for the environment's Python, linked
# against the libcorvane.a of the corvane output in PREFIX (a host
# requirement), so that only the bindings are compiled here, once per
# Python. CMAKE_ARGS is split on purpose, as in build.sh.
set -euo pipefail
# shellcheck disable=SC2086
cmake -S python -B build-python -G Ninja ${CMAKE_ARGS:-} \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="${PREFIX}" \
  -DCMAKE_INSTALL_PREFIX="${PREFIX}" \
  -DPython_EXECUTABLE="${PYTHON}" \
  -DCORVANE_PYTHON_INSTALL_DIR="${SP_DIR}"
cmake --build build-python -j "${CPU_COUNT:-1}"
cmake --install build-python --component python
