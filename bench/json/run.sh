#!/usr/bin/env bash
# Usage: bench/json/run.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target vlr-bench-json >/dev/null
"$build/vlr-bench-json" "${2:-5}"
