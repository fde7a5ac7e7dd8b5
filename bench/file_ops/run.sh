#!/usr/bin/env bash
# File-operation benchmark (see run.py). Usage: bench/file_ops/run.sh [BUILD_DIR] [RUNS]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/run.py" "${1:-build}" "${2:-3}"
