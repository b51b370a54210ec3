#!/usr/bin/env bash
# The output corvane: the program with its manual page, and the library with
# its headers, CMake package and pkg-config file, as build.sh built them.
set -euo pipefail
cmake --install build --prefix "${PREFIX}"
