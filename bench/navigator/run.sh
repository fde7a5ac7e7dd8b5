#!/usr/bin/env bash
# Navigator benchmark: both sides run as whole processes, alternately, in one
# run; medians and ratios are printed.
#   listing: vlr-call navigator_list on a folder of 100,000 entries against
#            find DIR -mindepth 1 -maxdepth 1 -printf '%y %s %T@ %m %p\n'
#   search:  vlr-call navigator_search for a substring over a 20,000-item tree
#            against find DIR -iname '*q*'
# Usage: bench/navigator/run.sh [BUILD_DIR] [RUNS]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/run.py" "${1:-build}" "${2:-7}"
