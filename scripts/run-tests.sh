#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, the installed library with outside
# consumers, the AddressSanitizer + UndefinedBehaviorSanitizer build, and short libFuzzer runs.
# Installs missing Debian packages.
#   VU_FUZZ_SECONDS   seconds per fuzz target (default 20; 0 skips fuzzing)
#   VU_SKIP_SANITIZE  1 skips the sanitizer build
#   VU_SKIP_TSAN      1 skips the ThreadSanitizer stress run of the loading threads
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/check-layering.sh
bash scripts/deps.sh
# After deps.sh, which installs clang-format on a fresh machine.
bash scripts/check-format.sh

jobs=$(nproc)
fuzz_seconds=${VU_FUZZ_SECONDS:-20}

echo "== Build (RelWithDebInfo)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
echo "== Tests"
ctest --test-dir build -j"$jobs" --output-on-failure

# ---- Installed package: outside consumers and the ctypes binding ----
# The library installed into a scratch prefix, two outside programs built against it (CMake
# package, pkg-config) and run headless, and a shared build loaded from Python.
echo "== Install and outside consumers"
bash Tests/Consumers/run.sh build
# ---- end of the installed package ----

# ---- Window-close stress (the sample under Xvfb with every CPU busy) ----
# 50 runs in a row, each closed once after its first frame; every close must be answered.
# VU_SKIP_CLOSE_STRESS=1 skips it.
if [[ "${VU_SKIP_CLOSE_STRESS:-0}" != 1 ]]; then
    echo "== Window-close stress"
    bash Tests/Scripts/stress_sample_close_xvfb.sh build 50
fi
# ---- end of the window-close stress ----

if [[ "${VU_SKIP_SANITIZE:-0}" != 1 ]]; then
    echo "== Build (AddressSanitizer + UndefinedBehaviorSanitizer)"
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVU_SANITIZE=ON -DVU_BENCH=OFF >/dev/null
    cmake --build build-asan -j"$jobs"
    echo "== Tests under the sanitizers"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir build-asan -j"$jobs" --output-on-failure
fi

# ---- Loading-pool stress under ThreadSanitizer (background loading) ----
# Its own build; only the stress program is built. It runs once freely and once pinned to one
# CPU, where a lost wake-up or a spinning hand-off would show as a stall (the program ends
# itself with an error past its bound).
if [[ "${VU_SKIP_TSAN:-0}" != 1 ]]; then
    echo "== Loading-pool stress (ThreadSanitizer)"
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_TSAN=ON -DVU_BENCH=OFF -DVU_TOOLS=OFF >/dev/null
    cmake --build build-tsan -j"$jobs" --target TestAsyncStress
    TSAN_OPTIONS=halt_on_error=1 timeout 300 build-tsan/Tests/TestAsyncStress
    echo "-- pinned to one CPU"
    TSAN_OPTIONS=halt_on_error=1 timeout 300 taskset -c 0 build-tsan/Tests/TestAsyncStress
fi
# ---- end of the loading-pool stress ----

if [[ "$fuzz_seconds" != 0 ]] && ls Fuzz/fuzz_*.cpp >/dev/null 2>&1; then
    echo "== Fuzz targets (${fuzz_seconds}s each)"
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_FUZZ=ON >/dev/null
    cmake --build build-fuzz -j"$jobs"
    for target in build-fuzz/Fuzz/fuzz_*; do
        [[ -x "$target" ]] || continue
        name=$(basename "$target")
        corpus="build-fuzz/corpus/$name"
        mkdir -p "$corpus"
        seeds=()
        [[ -d "Fuzz/Seeds/$name" ]] && seeds=("Fuzz/Seeds/$name")
        echo "-- $name"
        "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=4096 -print_final_stats=0 "$corpus" "${seeds[@]}" \
            2>"build-fuzz/$name.log" || { tail -50 "build-fuzz/$name.log"; exit 1; }
        grep -E "^Done|stat::" "build-fuzz/$name.log" | tail -1 || true
    done
fi
echo "== All tests passed"
