#!/usr/bin/env bash
# VERSION is the one place the version is kept: CMake's project(), hence
# --version and the C++ header; the Python module's metadata; the packages.
# What must hold it too says the same: debian/changelog, whose top entry
# names the Debian packages' version, the conda recipe and the package
# names in the README. (The packages and the tarball themselves are checked
# where they are made: deb.sh, conda.sh, pip.sh, distcheck.sh.)
#   version.sh CORVANE PROJECT_VERSION SOURCE_DIR
set -u
corvane=$1 project=$2 src=$3
. "$(dirname "${BASH_SOURCE[0]}")/../check.sh"
version=$(cat "$src/VERSION")
check "project(VERSION)" "$project" "$version"
check "--version" "$("$corvane" --version 2>&1)" "$version"
check "the Python module's metadata" \
  "$(cd "$src/python" && /usr/bin/python3 -B -c 'import corvane_build as b; print(b._metadata().split("\n")[2])')" \
  "Version: $version"
check "debian/changelog" "$(cd "$src" && dpkg-parsechangelog -S Version)" "$version"
docs=("$src/README.md")
[ -d "$src/docs" ] && mapfile -t -O 1 docs < <(find "$src/docs" -name '*.md')
check "package names in the README" \
  "$(cat "${docs[@]}" | grep -oE 'corvane[-_][0-9]+(\.[0-9]+)+' | sed 's/^corvane[-_]//' | sort -u)" "$version"
# A release tarball carries no recipe (see .gitattributes).
if [ -e "$src/packaging/conda/meta.yaml" ]; then
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/recipe.py" check \
    "$src/packaging/conda/meta.yaml" "$version" || fail=1
fi
exit $fail
