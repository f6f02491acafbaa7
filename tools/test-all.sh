#!/usr/bin/env bash
# Runs every test, stage by stage (tools/presets.sh): first the tests that
# need no product build (the tools preset), then each preset, then the
# comparisons across the presets' builds (the across preset). Each stage is
# configured and built (the output in out/<preset>/build.log, shown when a
# step fails) and its CTest suite run (on the terminal and in
# out/<preset>/test.log). A failure does not stop the walk; a table of the
# stages ends it. Exit status 1 when a configure, a build or a test fails, or
# a stage has no tests.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh || exit 1
source tools/presets.sh

rows=()
failed=()
for preset in "${LERPWORK_TEST_STAGES[@]}"; do
  echo "=== $preset"
  start=$SECONDS
  if ! build_preset "$preset"; then
    echo "the $LERPWORK_FAILED_STEP failed"
    show_build_log "$preset"
    rows+=("$preset - - - - $((SECONDS - start)) - $LERPWORK_FAILED_STEP-failed")
    failed+=("$preset ($LERPWORK_FAILED_STEP failed, see out/$preset/build.log)")
    continue
  fi
  built=$SECONDS
  log=out/$preset/test.log
  ctest --preset "$preset" --no-tests=error 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  # CTest's summary: "N% tests passed, F tests failed out of T"; skipped
  # tests count as passed there and are listed as "(Skipped)".
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$' "$log" | tail -n 1)
  if [ -z "$summary" ]; then
    if grep -q '^No tests were found' "$log"; then
      rows+=("$preset 0 - - - $((built - start)) $((SECONDS - built)) no-tests")
      failed+=("$preset (no tests)")
    else
      rows+=("$preset - - - - $((built - start)) $((SECONDS - built)) no-summary")
      failed+=("$preset (CTest gave no summary, see $log)")
    fi
    continue
  fi
  total=${summary##* }
  failures=$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  skipped=$(grep -cE '^[[:space:]]*[0-9]+ - .* \(Skipped\)$' "$log")
  result=passed
  if [ "$status" -ne 0 ] || [ "$failures" -ne 0 ]; then
    result=FAILED
    if [ "$failures" -ne 0 ]; then
      failed+=("$preset ($failures of $total tests failed)")
    else
      failed+=("$preset (CTest exit status $status, see $log)")
    fi
  fi
  rows+=("$preset $total $((total - failures - skipped)) $failures $skipped $((built - start)) $((SECONDS - built)) $result")
done

echo
format='%-16s %6s %7s %7s %8s %8s %7s  %s\n'
printf "$format" preset tests passed failed skipped build-s test-s result
for row in "${rows[@]}"; do
  # A row is its cells, separated by single spaces.
  printf "$format" $row
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
