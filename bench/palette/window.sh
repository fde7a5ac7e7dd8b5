#!/usr/bin/env bash
# The palette pressed at once after the start, in the real app under Xvfb (see window.py).
# Usage: bench/palette/window.sh [BUILD_DIR] [RUNS]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- python3 "$here/window.py" "$build/velloran" "${2:-6}"
