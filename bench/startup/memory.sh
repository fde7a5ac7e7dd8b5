#!/usr/bin/env bash
# Idle memory benchmark (see memory.py). Usage: bench/startup/memory.sh [--big] [--release] [BUILD_DIR] [RUNS]
# Without a display it runs under Xvfb with a session bus of its own.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
flags=()
while [ "${1:-}" = "--big" ] || [ "${1:-}" = "--release" ]; do
  flags+=("$1")
  shift
done
build="${1:-build}"
runs="${2:-3}"
export NO_AT_BRIDGE=1 GTK_A11Y=none
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export WEBKIT_DISABLE_DMABUF_RENDERER=1
  set -m
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- python3 "$here/memory.py" "$build" "$runs" "${flags[@]}" &
  pgid=$!
  set +m
  wait "$pgid"
  status=$?
  kill -TERM -- "-$pgid" 2>/dev/null
  exit "$status"
fi
exec python3 "$here/memory.py" "$build" "$runs" "${flags[@]}"
