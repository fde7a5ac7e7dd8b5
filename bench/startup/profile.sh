#!/usr/bin/env bash
# Profile of the page's first run (profile.mjs): builds the front end twice, not minified with
# source maps, once plain and once with each module's evaluation stamped, into OUT, then takes
# RUNS cold CPU profiles of the load through the first frame in headless chromium on the fake
# bridge and prints the top functions and modules, the first screen's components, effects, DOM
# nodes and i18n calls, and each module's evaluation time.
#   bench/startup/profile.sh [RUNS] [OUT]
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
runs="${1:-5}"
out="${2:-${TMPDIR:-/tmp}/vlr-profile}"
cd "$here/../../frontend"
mkdir -p node_modules/.cache
cp "$here/profile.vite.mjs" node_modules/.cache/vlr-profile.vite.mjs
VLR_PROFILE_OUT="$out/plain" npx vite build --logLevel error -c node_modules/.cache/vlr-profile.vite.mjs >/dev/null
VLR_PROFILE_OUT="$out/eval" VLR_PROFILE_EVAL=1 npx vite build --logLevel error -c node_modules/.cache/vlr-profile.vite.mjs >/dev/null
exec node "$here/profile.mjs" "$out/plain" "$runs" "$out/eval"
