# The presets the two top-level commands walk, and how each is built.
# Sourced by build-all.sh and test-all.sh from the repository's root.

# The presets that build a deliverable, in the order of
# tools/deliverables.txt (preset/file, one a line).
LERPWORK_PRESETS=()
while read -r deliverable; do
  LERPWORK_PRESETS+=("${deliverable%%/*}")
done < <(grep -v '^#' tools/deliverables.txt | grep .)
# Presets that only test (sanitizers and the like).
LERPWORK_TEST_ONLY_PRESETS=(linux-sanitize)

# Lines of a failed build's log shown on the terminal; the log keeps it all.
LERPWORK_LOG_LINES=50

# build_preset PRESET: configures and builds PRESET, the output going to
# out/PRESET/build.log. When either step fails, shows the end of the log and
# returns 1.
build_preset() {
  local preset=$1
  local log=out/$preset/build.log
  mkdir -p "out/$preset"
  if cmake --preset "$preset" >"$log" 2>&1 && cmake --build --preset "$preset" >>"$log" 2>&1; then
    return 0
  fi
  echo
  echo "=== $preset: the build failed; the last $LERPWORK_LOG_LINES lines of $log:"
  tail -n "$LERPWORK_LOG_LINES" "$log"
  return 1
}
