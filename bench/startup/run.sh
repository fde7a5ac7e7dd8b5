#!/usr/bin/env bash
# Start-up benchmark (see run.py). Usage: bench/startup/run.sh [--trace] [BUILD_DIR] [RUNS]
# With --trace it prints where the app's start-up time goes instead (trace.py).
# Without a display it runs under Xvfb with a session bus of its own.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
script=run.py
if [ "${1:-}" = "--trace" ]; then
  script=trace.py
  shift
fi
build="${1:-build}"
runs="${2:-10}"
export NO_AT_BRIDGE=1 GTK_A11Y=none
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  set -m
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- python3 "$here/$script" "$build" "$runs" &
  pgid=$!
  set +m
  wait "$pgid"
  status=$?
  kill -TERM -- "-$pgid" 2>/dev/null
  exit "$status"
fi
exec python3 "$here/$script" "$build" "$runs"
