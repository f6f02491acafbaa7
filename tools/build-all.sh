#!/usr/bin/env bash
# Builds every deliverable and shows on one screen what a host sees of each
# (tools/build-report: a line per deliverable, then where the listings, the
# host views and the script-API reference were written). The build logs go
# to out/<preset>/build.log and are shown only when a build fails. Exit
# status 1 when a build fails, a host check fails or crashes, or two host
# views differ.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh || exit 1
source tools/presets.sh

failed=()
printf 'Building (logs: out/<preset>/build.log):'
for preset in "${LERPWORK_PRESETS[@]}"; do
  printf ' %s' "$preset"
  build_preset "$preset" || { failed+=("$preset"); printf ' (%s failed)' "$LERPWORK_FAILED_STEP"; }
done
echo
for preset in "${failed[@]}"; do
  show_build_log "$preset"
done
echo
tools/build-report out "${failed[@]/#/--build-failed=}"
