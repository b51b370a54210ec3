#!/usr/bin/env bash
# The conda recipe, built the way conda-build builds a recipe with outputs:
# the release tarball checked against the recipe's sha256 (written by
# update-recipe.sh, as at a release) and unpacked as SRC_DIR; build.sh run
# there once, with conda's variables; then each output's script into PREFIX,
# corvane's while PREFIX is empty, py-corvane's once PREFIX is also a Python
# environment, as its host requirements make it. An output's files are what
# its script added. Each output's test commands then run where only that
# output is installed: corvane's without Python, py-corvane's without the
# program or the library.
#   conda.sh SOURCE_DIR VERSION
set -u
export LC_ALL=C  # the sorted lists below
src=$1 version=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
. "$here/../check.sh"
. "$here/tarball.sh"
trap untracked_note EXIT
export PIP_NO_INDEX=1 PYTHONDONTWRITEBYTECODE=1

make_tarball "$tmp/dist"
cp -r "$src/packaging/conda" "$tmp/recipe"
bash "$src/packaging/update-recipe.sh" "$tarball" "$tmp/recipe/meta.yaml" || exit 1
recipe() { /usr/bin/python3 "$here/recipe.py" "$1" "$tmp/recipe/meta.yaml" "${@:2}"; }
recipe check "$version" "$tarball" || exit 1
check "outputs" "$(recipe outputs)" "corvane install-corvane.sh
py-corvane build-python.sh"

mkdir "$tmp/src" "$tmp/prefix"
tar -xzf "$tarball" -C "$tmp/src" --strip-components=1
prefix=$tmp/prefix
# conda-build's defaults for a Linux C++ build, in short.
conda_env=(PREFIX="$prefix" SRC_DIR="$tmp/src" RECIPE_DIR="$tmp/recipe" CPU_COUNT=2
  CXX="$(command -v c++)"
  CXXFLAGS="-fvisibility-inlines-hidden -fPIC -fstack-protector-strong -O2 -pipe -isystem $prefix/include"
  LDFLAGS="-Wl,-O2 -Wl,--as-needed -Wl,-z,relro -Wl,-z,now -Wl,-rpath,$prefix/lib -L$prefix/lib"
  CMAKE_ARGS="-DCMAKE_INSTALL_PREFIX=$prefix -DCMAKE_INSTALL_LIBDIR=lib")
run_script() {  # what, script, more variables...
  local what=$1 script=$2
  shift 2
  (cd "$tmp/src" && env "${conda_env[@]}" "$@" bash -e "$tmp/recipe/$script") >"$tmp/$what.log" 2>&1 ||
    { tail -40 "$tmp/$what.log"; echo "FAIL $what: $script"; exit 1; }
}
files() { (cd "$1" && find . \( -type f -o -type l \) -not -path '*/__pycache__/*' | sort); }
run_tests() {  # output, environment's prefix, variables...
  local output=$1 env_prefix=$2 test=$tmp/test-$1 cmd
  shift 2
  mkdir "$test"
  while IFS= read -r f; do
    mkdir -p "$test/$(dirname "$f")" && cp -r "$tmp/src/$f" "$test/$f"
  done < <(recipe source-files "$output")
  while IFS= read -r -d '' cmd; do
    (cd "$test" && env "${conda_env[@]}" PREFIX="$env_prefix" PKG_CONFIG_PATH="$env_prefix/lib/pkgconfig" \
       "$@" bash -e -c "$cmd") >"$test.log" 2>&1 ||
      { cat "$test.log"; echo "FAIL $output's test command: $cmd"; fail=1; }
  done < <(recipe commands "$output")
}

run_script build build.sh
run_script corvane install-corvane.sh
check "corvane's files" "$(files "$prefix")" \
"./bin/corvane
./include/corvane/corvane.hpp
./include/corvane/outcome.hpp
./include/corvane/version.hpp
./lib/cmake/corvane/corvane-config-version.cmake
./lib/cmake/corvane/corvane-config.cmake
./lib/cmake/corvane/corvane-targets-release.cmake
./lib/cmake/corvane/corvane-targets.cmake
./lib/libcorvane.a
./lib/pkgconfig/corvane.pc
./share/man/man1/corvane.1"
# Its environment is PREFIX as it stands, with no Python in it.
run_tests corvane "$prefix" PATH="$prefix/bin:$PATH"

# py-corvane's host: the corvane output, and the environment's Python,
# Debian's here, in a virtual environment at PREFIX, with no index to reach.
/usr/bin/python3 -m venv --without-pip "$prefix" || { echo "FAIL no venv for PREFIX"; exit 1; }
files "$prefix" >"$tmp/venv"
sp=$("$prefix/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
run_script py-corvane build-python.sh PYTHON="$prefix/bin/python" SP_DIR="$sp"
added=$(comm -13 "$tmp/venv" <(files "$prefix"))
ext=$("$prefix/bin/python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
site=./${sp#"$prefix"/}
check "py-corvane's files" "$added" \
"$site/corvane-$version.dist-info/METADATA
$site/corvane/__init__.py
$site/corvane/__init__.pyi
$site/corvane/_corvane$ext
$site/corvane/py.typed"
# The core is compiled once, by build.sh: py-corvane's build compiles the
# bindings alone and links the installed libcorvane.a.
check "py-corvane compiles" "$(cd "$tmp/src/build-python" && find . -name '*.o' | sort)" \
  "$(cd "$tmp/src/python" && ls -- *.cpp | sed 's|^|./CMakeFiles/_corvane.dir/|; s|$|.o|' | sort)"
grep -q -- "$prefix/lib/libcorvane.a" "$tmp/src/build-python/build.ninja" ||
  { echo "FAIL py-corvane does not link the installed libcorvane.a"; fail=1; }

# Its test environment: a Python with py-corvane's files alone (and, as
# conda's numpy would be, Debian's modules).
test_env=$tmp/py-test-env
/usr/bin/python3 -m venv --without-pip --system-site-packages "$test_env" || exit 1
test_sp=$("$test_env/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
(cd "$sp" && cp -r corvane "corvane-$version.dist-info" "$test_sp/")
run_tests py-corvane "$test_env" PATH="$test_env/bin:$PATH"
exit $fail
