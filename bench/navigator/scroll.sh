#!/usr/bin/env bash
# Scrolling a folder of 100,000 entries in the real app under Xvfb: first rows and frame times.
# Usage: bench/navigator/scroll.sh [BUILD_DIR] [ENTRIES]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GTK_A11Y=none LIBGL_ALWAYS_SOFTWARE=1
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- python3 "$here/scroll.py" "$build/velloran" "${2:-100000}"
