#!/usr/bin/env bash
# Builds the portable unit tests with AddressSanitizer and UndefinedBehaviorSanitizer (Debug at
# -O1) in build/asan and runs them with ctest -L unit. Only the unit_* executables are built;
# SANITIZE_TARGETS overrides the list (for example "unit_app unit_input").
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${SANITIZE_BUILD_DIR:-$root/build/asan}
targets=${SANITIZE_TARGETS:-"unit_common unit_config unit_system unit_input unit_pairing unit_discovery unit_app unit_main unit_tray"}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DBC_SANITIZE=ON >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; echo "sanitizer lane: configure failed"; exit 1; }
# shellcheck disable=SC2086
cmake --build "$build" --target $targets -j"${SANITIZE_JOBS:-2}" \
  || { echo "sanitizer lane: build failed"; exit 1; }

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Executables left out of the list show up as "<name>_NOT_BUILT" tests: skip those.
ctest --test-dir "$build" -L unit -E '_NOT_BUILT' --output-on-failure --timeout 300 -j2
