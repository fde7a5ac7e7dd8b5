#!/usr/bin/env bash
# The fuzz harnesses (needs clang):
#   tests/fuzz/run.sh build <dir>                 configure and build them into <dir>
#   tests/fuzz/run.sh run <dir> <harness> [secs]  run one for a while on its seeds
# A failing input is kept as <dir>/artifacts/<harness>-crash-... and shown in hex.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
dir=$2

case $mode in
  build)
    cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
    cmake --build "$dir" -j "${VLR_FUZZ_JOBS:-4}"
    ;;
  run)
    name=$3
    secs=${4:-15}
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$dir/artifacts"
    # New inputs go to the scratch corpus; the seeds stay as committed.
    if ! "$dir/${name}_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
        "$work" "$here/seeds/$name" >"$work.log" 2>&1; then
      tail -n 60 "$work.log"
      for f in "$dir/artifacts/$name-"*; do
        [ -f "$f" ] && { echo "== $f"; head -c 2048 "$f" | od -A d -c | head -n 40; }
      done
      rm -f "$work.log"
      exit 1
    fi
    grep -E "^(Done|stat::number_of_executed_units)" "$work.log" || true
    rm -f "$work.log"
    ;;
  *)
    echo "usage: $0 build <dir> | run <dir> <harness> [seconds]" >&2
    exit 2
    ;;
esac
