#!/usr/bin/env bash
# Search palette benchmark: opening the palette on sources of 10,000 entries each, and one
# query over them, against a plain page that renders the same 10,000 items as a static list,
# both in Debian's chromium in one run (alternately); medians and ratios are printed.
# VLR_BENCH_COMPARE: other builds' dist folders timed in the same runs (see open.mjs).
# Usage: bench/palette/run.sh [RUNS] [ENTRIES]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
exec node "$here/open.mjs" "${1:-9}" "${2:-10000}"
