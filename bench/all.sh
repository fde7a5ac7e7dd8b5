#!/usr/bin/env bash
# Every benchmark in one run, then the figures that have a target, together.
# Usage: bench/all.sh [BUILD_DIR]   (the full log is kept in $TMPDIR/vlr-bench-all.log)
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
log="${TMPDIR:-/tmp}/vlr-bench-all.log"
: >"$log"
step() {
  local title=$1
  shift
  printf '\n== %s\n' "$title" | tee -a "$log"
  "$@" 2>&1 | tee -a "$log"
}
ninja -C "$build" velloran vlr-call vlr-bench-bare >/dev/null || exit 1
step "start-up against the bare window" "$here/startup/run.sh" "$build" 10
step "start-up and idle memory against the peers" "$here/startup/peers.sh" "$build" 3
step "idle memory and idle CPU after 100,000 entries" "$here/startup/memory.sh" --big "$build" 3
step "listing and in-folder search against find" "$here/navigator/run.sh" "$build" 7
step "copy, move, zip against cp, mv, zip" "$here/file_ops/run.sh" "$build" 3
step "palette opening on 10,000 entries" "$here/palette/run.sh" 9 10000
step "palette pressed at once in the real window" "$here/palette/window.sh" "$build" 6
step "scrolling 100,000 rows" "$here/navigator/scroll.sh" "$build" 100000
printf '\n== summary: the figures with a target\n'
grep -E 'target|p95|ratio|app/|main thread' "$log" | grep -v -e '^==' -e '^dbus-daemon' | sed 's/^ *//'
