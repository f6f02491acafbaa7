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
# The stage of tests that need no product build, run before every preset,
# and the stage that compares the presets' builds, run after every preset.
LERPWORK_BUILD_FREE_PRESET=tools
LERPWORK_ACROSS_PRESET=across
# What tools/test-all.sh walks, in order.
LERPWORK_TEST_STAGES=("$LERPWORK_BUILD_FREE_PRESET" "${LERPWORK_PRESETS[@]}" "${LERPWORK_TEST_ONLY_PRESETS[@]}"
                      "$LERPWORK_ACROSS_PRESET")

# Lines of a failed build's log shown on the terminal; the log keeps it all.
LERPWORK_LOG_LINES=50

# build_preset PRESET: configures and builds PRESET, the output going to
# out/PRESET/build.log. When either step fails, sets LERPWORK_FAILED_STEP
# (configure or build) and returns 1.
build_preset() {
  local preset=$1
  local log=out/$preset/build.log
  mkdir -p "out/$preset"
  LERPWORK_FAILED_STEP=configure
  cmake --preset "$preset" >"$log" 2>&1 || return 1
  LERPWORK_FAILED_STEP=build
  cmake --build --preset "$preset" >>"$log" 2>&1 || return 1
  LERPWORK_FAILED_STEP=
}

# show_build_log PRESET: the end of a failed build's log.
show_build_log() {
  local log=out/$1/build.log
  echo "=== $1: the last $LERPWORK_LOG_LINES lines of $log:"
  tail -n "$LERPWORK_LOG_LINES" "$log"
}
