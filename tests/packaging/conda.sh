#!/usr/bin/env bash
# The conda recipe, built the way conda-build builds it: the release tarball
# checked against the recipe's sha256 (written by update-recipe.sh, as at a
# release), unpacked as SRC_DIR, build.sh run there with conda's variables
# into a fresh PREFIX, then the recipe's own test commands against it.
#   conda.sh CPACK BUILD_DIR SOURCE_DIR VERSION
set -u
cpack=$1 build=$2 src=$3 version=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
. "$here/../check.sh"
. "$here/tarball.sh"
trap untracked_note EXIT

make_tarball "$tmp/dist"
cp -r "$src/packaging/conda" "$tmp/recipe"
bash "$src/packaging/update-recipe.sh" "$tarball" "$tmp/recipe/meta.yaml" || exit 1
/usr/bin/python3 "$here/recipe.py" check "$tmp/recipe/meta.yaml" "$version" "$tarball" || exit 1

mkdir "$tmp/src" "$tmp/test"
tar -xzf "$tarball" -C "$tmp/src" --strip-components=1
prefix=$tmp/prefix
# The environment's Python, as conda's would be: Debian's, in a virtual
# environment at PREFIX, pip included and no index to reach.
/usr/bin/python3 -m venv "$prefix" || { echo "FAIL no venv for PREFIX"; exit 1; }
export PIP_NO_INDEX=1 PYTHONDONTWRITEBYTECODE=1
# conda-build's defaults for a Linux C++ build, in short.
(cd "$tmp/src" && env PREFIX="$prefix" SRC_DIR="$tmp/src" RECIPE_DIR="$tmp/recipe" PYTHON="$prefix/bin/python" \
   CXX="$(command -v c++)" CPU_COUNT=2 \
   CXXFLAGS="-fvisibility-inlines-hidden -fPIC -fstack-protector-strong -O2 -pipe -isystem $prefix/include" \
   LDFLAGS="-Wl,-O2 -Wl,--as-needed -Wl,-z,relro -Wl,-z,now -Wl,-rpath,$prefix/lib -L$prefix/lib" \
   CMAKE_ARGS="-DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_LIBDIR=lib" \
   bash -e "$tmp/recipe/build.sh") >"$tmp/build.log" 2>&1 ||
  { tail -40 "$tmp/build.log"; echo "FAIL build.sh"; exit 1; }
check "installed files" "$(cd "$prefix" && find bin/corvane share lib/python3*/site-packages/corvane -type f -not -path '*/__pycache__/*' | sed 's|^lib/python3[^/]*/|lib/PY/|' | sort | tr '\n' ' ')" \
  "bin/corvane lib/PY/site-packages/corvane/__init__.py lib/PY/site-packages/corvane/__init__.pyi lib/PY/site-packages/corvane/_corvane.$("$prefix/bin/python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX")[1:])') lib/PY/site-packages/corvane/py.typed share/man/man1/corvane.1 "

while IFS= read -r -d '' cmd; do
  (cd "$tmp/test" && PATH=$prefix/bin:$PATH PREFIX=$prefix bash -e -c "$cmd") ||
    { echo "FAIL recipe test command: $cmd"; fail=1; }
done < <(/usr/bin/python3 "$here/recipe.py" commands "$tmp/recipe/meta.yaml")
exit $fail
