# Sourced by the tests that build from the release tarball, after check.sh.
# make_tarball DIR writes corvane-$version.tar.gz into DIR with
# scripts/release.sh, as a release does, from a commit of the work tree as
# it stands (tracked files, staged or not), and sets $tarball and $commit.
# The tarball holds only what git tracks, so at exit a failed test names
# the work tree's untracked files: one of them may be what the build missed.
worktree_commit() {
  # git stash create makes that commit without touching a branch, the index
  # or the stash; HEAD's dates and a fixed author make it the same commit
  # each time for the same work tree. A clean work tree is HEAD itself.
  local date
  date=$(git -C "$src" log -1 --format=%cI HEAD) || return 1
  commit=$(GIT_AUTHOR_NAME=corvane GIT_AUTHOR_EMAIL=corvane@example.org GIT_AUTHOR_DATE=$date \
           GIT_COMMITTER_NAME=corvane GIT_COMMITTER_EMAIL=corvane@example.org \
           GIT_COMMITTER_DATE=$date git -C "$src" stash create) || return 1
  [ -n "$commit" ] || commit=$(git -C "$src" rev-parse HEAD)
}
make_tarball() {
  worktree_commit || { echo "FAIL no commit of the work tree in $src"; exit 1; }
  bash "$src/scripts/release.sh" --tarball "$1" "$commit" >"$1.log" 2>&1 ||
    { cat "$1.log"; echo "FAIL scripts/release.sh --tarball"; exit 1; }
  tarball=$1/corvane-$version.tar.gz
  [ -f "$tarball" ] || { ls "$1"; echo "FAIL no corvane-$version.tar.gz"; exit 1; }
}
untracked_note() {
  local rc=$? untracked
  untracked=$(git -C "$src" ls-files --others --exclude-standard 2>/dev/null | head -20)
  if [ $rc -ne 0 ] && [ -n "$untracked" ]; then
    printf 'note: not in the tarball, since git does not track them:\n%s\n' "$untracked"
  fi
  rm -rf "$tmp"
  return $rc
}
