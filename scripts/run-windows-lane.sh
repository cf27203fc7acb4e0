#!/usr/bin/env bash
# The Windows lane: the MinGW build's unit tests under Wine, its GUI tests under Wine with Xvfb,
# and the end-to-end and hostile-client tests against the real .exe.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
wine_env_start
trap wine_env_stop EXIT
status=0
# One test at a time: the Credential Manager and the cursor are shared by the whole prefix.
ctest --test-dir build/windows -L unit --output-on-failure --timeout 180 || status=1
if ctest --test-dir build/windows -N -L wine_gui | grep -q 'Total Tests: [1-9]'; then
  ctest --test-dir build/windows -L wine_gui --output-on-failure --timeout 180 || status=1
fi
export BC_WINE=1 BC_BINARY="$PWD/build/windows/belvoran-companion.exe"
python3 -m unittest discover -s tests/e2e -t tests/e2e || status=1
# The hostile-client suite against the .exe (its /proc checks are Linux-only).
python3 -m unittest discover -s tests/hostile -t tests/hostile || status=1
exit $status
