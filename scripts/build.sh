#!/usr/bin/env bash
# Configures and builds one target: linux (build/linux) or windows (build/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in "$@"; do
  [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
