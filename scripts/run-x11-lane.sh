#!/usr/bin/env bash
# The X11 lane: starts a private Xvfb display and runs GoogleTest binaries against it.
# Usage: scripts/run-x11-lane.sh <build-dir> [test-binary ...] [-- gtest-arguments ...]
# BC_X11_E2E may name tests/e2e modules to run on the display too (with BC_BINARY set).
# Without a binary it runs <build-dir>/x11_tests. Installs Xvfb and xauth when missing (root).
set -uo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
  echo "usage: $0 <build-dir> [test-binary ...] [-- gtest-arguments ...]" >&2
  exit 2
fi
build_dir=$1; shift
binaries=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do binaries+=("$1"); shift; done
[ "${1:-}" = -- ] && shift
gtest_args=("$@")
[ ${#binaries[@]} -eq 0 ] && binaries=("$build_dir/x11_tests")

for b in "${binaries[@]}"; do
  if [ ! -x "$b" ]; then
    echo "x11 lane: test binary $b is missing (build it first)" >&2
    exit 1
  fi
done

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
command -v xauth >/dev/null || missing+=(xauth)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "x11 lane: missing ${missing[*]} (run as root to install)" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null || exit 1
fi

# Let the server pick a free display number and tell it through a file descriptor.
display_file=$(mktemp)
exec 5>"$display_file"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
exec 5>&-
trap 'kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
if [ ! -s "$display_file" ]; then
  echo "x11 lane: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$display_file")"
unset WAYLAND_DISPLAY
echo "x11 lane: Xvfb on $DISPLAY"

status=0
for b in "${binaries[@]}"; do
  timeout 600 "$b" "${gtest_args[@]}" || status=1
done
# End-to-end desktop tests (tests/e2e modules named in BC_X11_E2E) on the same display.
if [ -n "${BC_X11_E2E:-}" ]; then
  (cd tests/e2e && timeout 900 python3 -m unittest -v ${BC_X11_E2E}) || status=1
fi
exit $status
