#!/usr/bin/env bash
# Installs what the build and the test lanes need on Debian 12, skipping what is already there.
# Usage: scripts/install-deps.sh [build|test]   (run as root)
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config python3
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libsecret-1-dev libx11-dev libxtst-dev libxi-dev qt6-base-dev libqrcodegencpp-dev
  libgtest-dev libgmock-dev)
test_pkgs=(g++-mingw-w64-x86-64-posix mingw-w64 wine wine64
  xvfb xauth xdotool x11-utils imagemagick trayer zbar-tools
  gnome-keyring dbus-daemon python3-gi desktop-file-utils curl procps
  clang-16 libclang-rt-16-dev)

want=("${build_pkgs[@]}")
if [ "${1:-build}" = test ]; then
  want+=("${test_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "missing packages (run as root to install): ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
