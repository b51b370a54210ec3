#!/usr/bin/env bash
# The Debian packages, made as a release makes them (scripts/release.sh: the
# tarball, then dpkg-buildpackage and lintian), then each used as its users
# would, from its own files in an empty root: the program on the example and
# on a BAM, with its manual page; the module imported by Debian's python3,
# one blocks() loop; a C++ project built against the -dev package through
# find_package(corvane) and through pkg-config.
#   deb.sh SOURCE_DIR VERSION CORVANE
# The packages are unpacked with dpkg-deb -x, not installed into a chroot:
# a debootstrap root needs the network and, for the C++ check, a compiler
# and CMake installed into it, minutes each run. Unpacked, nothing of the
# build tree or of the system's /usr can stand in for a file a package
# lacks (PATH, PYTHONPATH, CMAKE_PREFIX_PATH and PKG_CONFIG_PATH name the
# root, and the test checks each was found there); what the packages take
# from the system, their Depends name, and apt checks that here.
set -u
export LC_ALL=C  # the sorted lists below
src=$1 version=$2 oracle=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tmp=$(mktemp -d)
. "$here/../check.sh"
. "$here/tarball.sh"
trap untracked_note EXIT
chmod 755 "$tmp"  # man drops root's rights to read the page

worktree_commit || { echo "FAIL no commit of the work tree"; exit 1; }
# A tight umask must not reach the packages' modes.
(umask 077 && bash "$src/scripts/release.sh" "$tmp/release" "$commit") >"$tmp/release.log" 2>&1 ||
  { tail -60 "$tmp/release.log"; echo "FAIL scripts/release.sh"; exit 1; }
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
check "release folder" "$(cd "$tmp/release" && find . -type f -not -name '*-dbgsym_*' | sort)" \
"./SHA256SUMS
./corvane-${version}.tar.gz
./corvane_${version}_$arch.deb
./libcorvane-dev_${version}_$arch.deb
./python3-corvane_${version}_$arch.deb"
(cd "$tmp/release" && sha256sum --quiet -c SHA256SUMS) || { echo "FAIL SHA256SUMS"; fail=1; }
deb() { echo "$tmp/release/$1_${version}_$arch.deb"; }
for p in corvane libcorvane-dev python3-corvane; do
  [ -f "$(deb $p)" ] || { echo "FAIL no package $p"; exit 1; }
done

field() { dpkg-deb -f "$(deb "$1")" "$2"; }
has() {  # package, field, then what the field must hold
  local p=$1 f=$2 value
  value=$(field "$p" "$f")
  shift 2
  for want in "$@"; do
    [[ $value == *"$want"* ]] || { echo "FAIL $p $f lacks $want: $value"; fail=1; }
  done
}
for p in corvane libcorvane-dev python3-corvane; do
  check "$p Version" "$(field $p Version)" "$version"
done
# From dpkg-shlibdeps, and from dh_python3, which reads the module's
# dependencies in its .dist-info.
has corvane Depends libc6 libstdc++6 libhts3
# The CMake package finds htslib through pkg-config.
has libcorvane-dev Depends libhts-dev pkg-config
has python3-corvane Depends 'python3 (>= 3' python3-numpy libhts3 libstdc++6
has corvane Section science
has libcorvane-dev Section libdevel
has python3-corvane Section python
# Each of its Depends can be met here, as apt would install them.
apt-get install --simulate "$(deb corvane)" "$(deb libcorvane-dev)" "$(deb python3-corvane)" \
  >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; echo "FAIL apt cannot install the packages"; fail=1; }

files() { dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort; }
check "corvane files" "$(files corvane)" \
"-rw-r--r-- root/root ./usr/share/doc/corvane/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/corvane/copyright
-rw-r--r-- root/root ./usr/share/man/man1/corvane.1.gz
-rwxr-xr-x root/root ./usr/bin/corvane"
check "libcorvane-dev files" "$(files libcorvane-dev | awk '{print $3}')" \
"./usr/include/corvane/corvane.hpp
./usr/include/corvane/outcome.hpp
./usr/include/corvane/version.hpp
./usr/lib/$multiarch/cmake/corvane/corvane-config-version.cmake
./usr/lib/$multiarch/cmake/corvane/corvane-config.cmake
./usr/lib/$multiarch/cmake/corvane/corvane-targets-none.cmake
./usr/lib/$multiarch/cmake/corvane/corvane-targets.cmake
./usr/lib/$multiarch/libcorvane.a
./usr/lib/$multiarch/pkgconfig/corvane.pc
./usr/share/doc/libcorvane-dev/changelog.gz
./usr/share/doc/libcorvane-dev/copyright"
ext=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
check "python3-corvane files" "$(files python3-corvane | awk '{print $3}')" \
"./usr/lib/python3/dist-packages/corvane-$version.dist-info/METADATA
./usr/lib/python3/dist-packages/corvane/__init__.py
./usr/lib/python3/dist-packages/corvane/__init__.pyi
./usr/lib/python3/dist-packages/corvane/_corvane$ext
./usr/lib/python3/dist-packages/corvane/py.typed
./usr/share/doc/python3-corvane/changelog.gz
./usr/share/doc/python3-corvane/copyright"

root=$tmp/root
for p in corvane libcorvane-dev python3-corvane; do
  dpkg-deb -x "$(deb $p)" "$root"
done
bam=$src/tests/pipeline/fixture.bam
want_bam=$src/tests/pipeline/fixture.out
"$oracle" <"$src/examples/example.sam" >"$tmp/want-example"

# The program.
bin=$root/usr/bin/corvane
check "--version" "$("$bin" --version 2>&1)" "$version"
for f in "$bin" "$root/usr/lib/python3/dist-packages/corvane/_corvane$ext"; do
  readelf -S "$f" | grep -q '\.symtab' && { echo "FAIL not stripped: $f"; fail=1; }
  readelf -d "$f" | grep -q 'BIND_NOW' || { echo "FAIL no -z now, as hardening asks: $f"; fail=1; }
done
PATH=$root/usr/bin:$PATH corvane <"$src/examples/example.sam" >"$tmp/got" 2>&1
cmp -s "$tmp/got" "$tmp/want-example" || { echo "FAIL the packaged program on example.sam"; fail=1; }
PATH=$root/usr/bin:$PATH corvane <"$bam" >"$tmp/got" 2>&1
cmp -s "$tmp/got" "$want_bam" || { echo "FAIL the packaged program on a BAM"; fail=1; }
man1=$root/usr/share/man/man1/corvane.1.gz
zcat "$man1" | cmp -s - "$src/corvane.1" || { echo "FAIL corvane.1.gz is not the manual page"; fail=1; }
check "man finds the page" "$(MANPATH=$root/usr/share/man man -w corvane)" "$man1"
MANPATH=$root/usr/share/man MANWIDTH=80 man -P cat corvane 2>"$tmp/man.err" | grep -q 'lay out SAM alignments' ||
  { cat "$tmp/man.err"; echo "FAIL man corvane"; fail=1; }
grep -q '^License: Expat$' "$root/usr/share/doc/corvane/copyright" &&
  grep -q 'Permission is hereby granted' "$root/usr/share/doc/corvane/copyright" ||
  { echo "FAIL copyright"; fail=1; }

# The module, for Debian's python3, from the root's dist-packages alone
# (-s: no user site), with its metadata.
dist=$root/usr/lib/python3/dist-packages
(cd "$tmp" && PYTHONPATH=$dist PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -s -c '
import sys, importlib.metadata as m, corvane
assert corvane.__file__.startswith(sys.argv[2]), corvane.__file__
assert corvane.__version__ == m.version("corvane") == sys.argv[3], corvane.__version__
assert "numpy" in m.requires("corvane"), m.requires("corvane")
for block in corvane.blocks(sys.argv[1]):
    sys.stdout.write(str(block))
' "$bam" "$dist/" "$version" >"$tmp/got") || { echo "FAIL import corvane from python3-corvane"; fail=1; }
cmp -s "$tmp/got" "$want_bam" || { echo "FAIL python3-corvane's blocks() on a BAM"; fail=1; }

# A C++ project, through CMake's package and through pkg-config.
"$oracle" <"$src/tests/cli/cases/md-guided.sam" >"$tmp/want-sam"
consumer() {  # what, program
  "$2" "$bam" >"$tmp/got" 2>&1 && cmp -s "$tmp/got" "$want_bam" ||
    { echo "FAIL $1 on a BAM"; fail=1; }
  "$2" "$src/tests/cli/cases/md-guided.sam" >"$tmp/got" 2>&1 && cmp -s "$tmp/got" "$tmp/want-sam" ||
    { echo "FAIL $1 on SAM"; fail=1; }
}
cmake -S "$src/tests/pipeline/consumer" -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
  >"$tmp/cmake.log" 2>&1 && cmake --build "$tmp/cmake" >>"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log"; echo "FAIL find_package(corvane) from libcorvane-dev"; fail=1; }
check "find_package(corvane) found" "$(grep '^corvane_DIR:' "$tmp/cmake/CMakeCache.txt")" \
  "corvane_DIR:PATH=$root/usr/lib/$multiarch/cmake/corvane"
consumer "the find_package(corvane) consumer" "$tmp/cmake/blocks"
# The .pc names /usr, as installed; pkg-config is told where the root is.
pc=(env PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --define-variable=prefix="$root/usr")
check "pkg-config finds it" "$("${pc[@]}" --path corvane)" "$root/usr/lib/$multiarch/pkgconfig/corvane.pc"
check "pkg-config --modversion" "$("${pc[@]}" --modversion corvane)" "$version"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$tmp/blocks-pc" "$src/tests/pipeline/consumer/blocks.cpp" \
  $("${pc[@]}" --cflags --libs corvane) >"$tmp/pc.log" 2>&1 ||
  { cat "$tmp/pc.log"; echo "FAIL the consumer through pkg-config: $("${pc[@]}" --cflags --libs corvane)"; fail=1; }
consumer "the pkg-config consumer" "$tmp/blocks-pc"
exit $fail
