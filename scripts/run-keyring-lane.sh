#!/usr/bin/env bash
# The keyring lane: runs keyring_tests from a build folder against a real Secret Service
# (gnome-keyring-daemon) inside private D-Bus sessions, with HOME and the XDG folders in a
# temporary folder, so the user's own keyring is never touched.
#   1. a session whose keyring is unlocked: store, read, delete, load;
#   2. a session on the same keyring files, left locked: the store must count as unavailable.
# Usage: scripts/run-keyring-lane.sh BUILD_DIR
set -euo pipefail

build="${1:?usage: run-keyring-lane.sh BUILD_DIR}"
exe="$(cd "$build" && pwd)/keyring_tests"
if [ ! -x "$exe" ]; then
    echo "keyring lane: $exe not found; build the keyring_tests target first" >&2
    exit 1
fi

# What the lane needs. dbus-x11 is not needed (and not wanted: it lets GLib autolaunch buses).
missing=()
command -v gnome-keyring-daemon >/dev/null || missing+=(gnome-keyring)
command -v dbus-daemon >/dev/null || missing+=(dbus-daemon)
command -v dbus-run-session >/dev/null || missing+=(dbus-bin)
if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "keyring lane: missing ${missing[*]}; run as root to install them" >&2
        exit 1
    fi
    echo "keyring lane: installing ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
export XDG_RUNTIME_DIR="$tmp/run" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# No display: nothing may prompt. The bus address comes from dbus-run-session only.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
export NO_COLOR=1

status=0

echo "keyring lane: unlocked keyring"
dbus-run-session -- sh -c '
    printf %s "keyring-lane-password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec "$0" --gtest_filter=-LockedKeyring.*
' "$exe" || status=1

echo "keyring lane: locked keyring"
dbus-run-session -- sh -c '
    gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
    BC_KEYRING_LOCKED=1 exec "$0" --gtest_filter=LockedKeyring.*
' "$exe" || status=1

exit "$status"
