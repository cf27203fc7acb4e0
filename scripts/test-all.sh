#!/usr/bin/env bash
# Installs what is missing, builds both targets once and runs every test lane. Ends with one
# summary line per lane and fails when any lane fails. Run as root on Debian 12.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test || exit 1
start=$(date +%s)
scripts/build.sh linux || { echo "lane build-linux: FAIL"; exit 1; }
scripts/build.sh windows || { echo "lane build-windows: FAIL"; exit 1; }

declare -a names results
lane() {
  local name=$1; shift
  local t0=$(date +%s)
  echo "===== lane $name: $*"
  if "$@"; then results+=("PASS"); else results+=("FAIL"); fi
  names+=("$name ($(( $(date +%s) - t0 )) s)")
}

export BC_BINARY="$PWD/build/linux/belvoran-companion"
lane unit      ctest --test-dir build/linux -L unit --output-on-failure --timeout 180 -j2
lane e2e       python3 -m unittest discover -s tests/e2e -t tests/e2e
lane x11       env BC_X11_E2E=test_tray_linux scripts/run-x11-lane.sh build/linux
lane keyring   scripts/run-keyring-lane.sh build/linux
lane windows   scripts/run-windows-lane.sh
lane fuzz      scripts/run-fuzz-lane.sh
lane sanitizers scripts/run-sanitizer-lane.sh
lane hostile   python3 -m unittest discover -s tests/hostile -t tests/hostile

echo
echo "===== summary ($(( $(date +%s) - start )) s)"
failed=0
for i in "${!names[@]}"; do
  echo "lane ${names[$i]}: ${results[$i]}"
  [ "${results[$i]}" = PASS ] || failed=1
done
exit $failed
