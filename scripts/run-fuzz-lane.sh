#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) in
# build/fuzz and runs each for FUZZ_SECONDS (default 20) from its seed corpus. A crash, leak or
# sanitizer report fails the lane; the reproducer is left in build/fuzz/artifacts/. FUZZ_ONLY=<name>
# runs one target.
#
# clang 16 is needed: the code uses std::expected from libstdc++ 12, whose <expected> is gated on
# __cpp_concepts >= 202002L. clang 16 implements what that header needs (conditionally trivial
# special members) but still reports 201907L, so the macro is raised for this build only.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-20}
cc=${FUZZ_CC:-clang-16}
cxx=${FUZZ_CXX:-clang++-16}

if ! command -v "$cxx" >/dev/null; then
  echo "fuzz lane: $cxx not found (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L" \
  -DBC_FUZZ=ON -DBC_BUILD_TESTS=OFF >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; echo "fuzz lane: configure failed"; exit 1; }
cmake --build "$build" --target fuzz_targets -j"${FUZZ_JOBS:-2}" || { echo "fuzz lane: build failed"; exit 1; }

mkdir -p "$build/artifacts"
failed=0
for exe in "$build"/fuzz_${FUZZ_ONLY:-*}; do
  [ -x "$exe" ] || continue
  name=${exe##*/fuzz_}
  seeds=$root/tests/fuzz/corpus/$name
  work=$build/corpus/$name  # grows across runs; the seeds in the tree stay small
  mkdir -p "$work"
  echo "--- fuzz_$name: ${seconds} s"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
      "$work" "$seeds" >"$build/$name.log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$name.log" | tr '\n' ' '
    echo
  else
    tail -n 60 "$build/$name.log"
    echo "fuzz_$name: FAILED (log $build/$name.log)"
    failed=1
  fi
done
exit $failed
