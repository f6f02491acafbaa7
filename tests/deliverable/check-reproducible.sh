#!/usr/bin/env bash
# Builds a deliverable again from a second checkout at another path and
# requires the same bytes: nothing the build writes may depend on where the
# tree was checked out.
#   check-reproducible.sh SOURCE_DIR BUILD_DIR PRESET TARGET FILE...
# The second checkout is a copy of SOURCE_DIR's tracked and untracked, not
# ignored, files as they are in its working tree (all of it but out/ and .git
# when it is not a git checkout), at a temporary path of another length. It is
# configured with PRESET, as BUILD_DIR was, and TARGET is built; each FILE, a
# path relative to the build tree, must be the same in both.
set -euo pipefail
source_dir=$(cd "$1" && pwd) built=$2 preset=$3 target=$4
shift 4
if [ -z "$preset" ]; then
  echo "FAILED: $built was not configured from a preset, so the second checkout cannot be configured alike"
  exit 1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
second=$scratch/second-checkout
# Another length than the first checkout's path, so that a path that leaks
# into the file also moves what follows it.
if [ ${#second} -eq ${#source_dir} ]; then second+=-; fi
mkdir "$second"
if git -C "$source_dir" rev-parse --show-toplevel >/dev/null 2>&1; then
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -xf - -C "$second"
else
  tar -C "$source_dir" --exclude=./out --exclude=./.git -cf - . | tar -xf - -C "$second"
fi

log=$scratch/build.log
if ! (cd "$second" && cmake --preset "$preset" && cmake --build --preset "$preset" --target "$target") >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "FAILED: the second checkout ($second) did not build"
  exit 1
fi
status=0
for f in "$@"; do
  if cmp "$built/$f" "$second/out/$preset/$f"; then
    echo "identical from two checkouts: $f ($(stat -c %s "$built/$f") bytes)"
  else
    echo "DIFFERENT from two checkouts: $f"; status=1
  fi
done
exit $status
