#!/usr/bin/env bash
# A release of corvane in one folder: the source tarball, made by git archive
# from a commit; the Debian packages, built from that tarball with
# dpkg-buildpackage and passed by lintian; and SHA256SUMS for them all.
#   scripts/release.sh [--tarball] OUTDIR [COMMIT]
# COMMIT is HEAD unless named; --tarball makes the tarball alone. The
# tarball holds what git holds at COMMIT, less what .gitattributes marks
# export-ignore, with the commit's date on every file: from one commit, the
# same bytes each time. Files appear in OUTDIR only once all are made.
set -euo pipefail
tarball_only=false
if [ "${1:-}" = --tarball ]; then
  tarball_only=true
  shift
fi
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: scripts/release.sh [--tarball] OUTDIR [COMMIT]" >&2; exit 2; }
out=$1 commit=${2:-HEAD}
src=$(cd "$(dirname "$0")/.." && pwd)

git -C "$src" rev-parse --verify --quiet "$commit^{commit}" >/dev/null ||
  { echo "release.sh: $commit is not a commit of $src" >&2; exit 1; }
if [ "$commit" = HEAD ] && [ -n "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
  echo "release.sh: the work tree differs from HEAD, which is what a release holds: commit first" >&2
  exit 1
fi
version=$(git -C "$src" show "$commit:VERSION")
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "release.sh: VERSION is not a version: $version" >&2; exit 1; }
name=corvane-$version

mkdir -p "$out"
work=$(mktemp -d "$out/.release.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Modes 0644 and 0755 whatever the packager's umask; gzip without a name
# or a date.
git -C "$src" -c tar.umask=0022 archive --format=tar --prefix="$name/" "$commit" |
  gzip -9n >"$work/$name.tar.gz"
files=("$name.tar.gz")

if ! $tarball_only; then
  mkdir "$work/deb"
  tar -xzf "$work/$name.tar.gz" -C "$work/deb"
  (cd "$work/deb/$name" && dpkg-buildpackage -us -uc -b) >"$work/dpkg-buildpackage.log" 2>&1 ||
    { tail -40 "$work/dpkg-buildpackage.log" >&2; echo "release.sh: dpkg-buildpackage failed" >&2; exit 1; }
  changes=$(ls "$work"/deb/corvane_"$version"_*.changes)
  lintian --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; echo "release.sh: lintian failed" >&2; exit 1; }
  for deb in "$work"/deb/*.deb; do
    mv "$deb" "$work/"
    files+=("$(basename "$deb")")
  done
fi

(cd "$work" && sha256sum "${files[@]}" >SHA256SUMS)
for f in "${files[@]}" SHA256SUMS; do
  mv -f "$work/$f" "$out/$f"
done
printf '%s\n' "${files[@]/#/$out/}" "$out/SHA256SUMS"
