#!/usr/bin/env bash
# Start-up and idle memory against the file managers a user would pick instead
# (see peers.py). Usage: bench/startup/peers.sh [BUILD_DIR] [RUNS]
# Installs nautilus, thunar and pcmanfm with apt-get when they are missing (without
# their recommended extras: a previewer or a file indexer would change what this
# machine's other tests and benchmarks meet)
# (waiting while another apt holds its lock), then runs under Xvfb (black root,
# so the detector finds the window) with a session bus of its own that cannot
# start the desktop search indexer.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
runs="${2:-3}"
need=()
for p in nautilus thunar pcmanfm; do command -v "$p" >/dev/null || need+=("$p"); done
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing ${need[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${need[@]}" >/dev/null ||
    echo "could not install ${need[*]}: they are left out"
fi
work="$(mktemp -d /tmp/vlr-bench-peers-bus.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/services"
for f in /usr/share/dbus-1/services/*.service; do
  case "$f" in *Tracker*|*LocalSearch*) continue ;; esac
  ln -s "$f" "$work/services/"
done
cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><keep_umask/><listen>unix:tmpdir=/tmp</listen>
<servicedir>$work/services</servicedir>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
export WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1 GTK_A11Y=none
set -m
xvfb-run -a -s "-screen 0 1280x800x24 -br" dbus-run-session --config-file="$work/session.conf" -- \
  python3 "$here/peers.py" "$build" "$runs" &
pgid=$!
set +m
wait "$pgid"
status=$?
kill -TERM -- "-$pgid" 2>/dev/null
exit "$status"
