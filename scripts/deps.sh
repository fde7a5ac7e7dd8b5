#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian 12 machine.
# Sourced by ./run and ./test; does nothing when everything is present.
set -euo pipefail

VLR_APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev zlib1g-dev libpng-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  libglib2.0-dev libsecret-1-dev libsodium-dev libzip-dev libdeflate-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libayatana-appindicator3-dev
  xvfb xauth dbus dbus-x11 webkit2gtk-driver
  python3 zip unzip openssl chromium
  minisign fonts-noto-cjk
  rclone
  clang libclang-rt-14-dev
  xclip gnome-keyring python3-gi
  strace
  plocate portaudio19-dev pulseaudio pulseaudio-utils libasound2-plugins alsa-utils espeak-ng sox
)

vlr_install_deps() {
  local missing=()
  for p in "${VLR_APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Builds the front end into frontend/dist when its sources changed.
vlr_build_frontend() {
  [ -f frontend/package.json ] || return 0
  (
    cd frontend
    if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
      npm ci --no-audit --no-fund --loglevel=error
    fi
    npm run build --silent
  )
  vlr_install_test_peers
}

# Node packages of the test peers (tests/peers/*/package.json), such as the
# loopback MCP server of the tool-runtime tests.
vlr_install_test_peers() {
  local dir
  for dir in tests/peers/*/; do
    [ -f "$dir/package-lock.json" ] || continue
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
      (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    fi
  done
}

vlr_configure_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
}
