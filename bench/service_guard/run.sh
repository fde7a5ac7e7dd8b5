#!/usr/bin/env bash
# Usage: bench/service_guard/run.sh [build-dir] [runs]
# The check before every request to a companion service we launched, against
# the loopback request it guards (see main.cpp).
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target vlr-bench-service-guard -j6 >/dev/null
"$build/vlr-bench-service-guard" "${2:-5}"
