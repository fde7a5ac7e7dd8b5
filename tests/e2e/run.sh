#!/usr/bin/env bash
# End-to-end test of the desktop app under Xvfb with its own session bus,
# driven through WebKitWebDriver. Usage: tests/e2e/run.sh /path/to/velloran (or its build folder)
# Ends every process it started (its own process group) and prints
# "N passed, N failed" last.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
app="${1:-}"
# A build folder names its velloran.
if [ -d "$app" ]; then app="$app/velloran"; fi
if [ -z "$app" ] || [ ! -x "$app" ]; then
  echo "usage: $0 /path/to/velloran" >&2
  echo "0 passed, 1 failed"
  exit 2
fi
app="$(cd "$(dirname "$app")" && pwd)/$(basename "$app")"
for tool in xvfb-run dbus-run-session WebKitWebDriver gdbus python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "missing $tool (apt-get install xvfb dbus webkit2gtk-driver libglib2.0-bin python3)" >&2
    echo "0 passed, 1 failed"
    exit 2
  fi
done

# Test environment only: no GPU here, no accessibility bus.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1
timeout_s="${VLR_E2E_TIMEOUT:-900}"

set -m  # the background job gets a process group of its own
xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- python3 "$here/journey.py" "$app" &
pgid=$!
set +m

(
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  sleep "$timeout_s" &
  sleeper=$!
  wait "$sleeper"
  echo "e2e: timed out after ${timeout_s}s" >&2
  kill -TERM -- "-$pgid" 2>/dev/null
) &
watchdog=$!
wait "$pgid"
status=$?
kill "$watchdog" 2>/dev/null
wait "$watchdog" 2>/dev/null
# Whatever is left of the group (Xvfb, the bus, the app, the driver).
kill -TERM -- "-$pgid" 2>/dev/null && sleep 1
kill -KILL -- "-$pgid" 2>/dev/null
if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
  echo "0 passed, 1 failed"
fi
exit "$status"
