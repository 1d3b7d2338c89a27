#!/usr/bin/env bash
# Installs the library from a build tree into a scratch prefix and builds two programs outside
# the library's build against it: one through find_package(VuLib), one through
# `pkg-config --cflags --libs vulib`. Both run headless (SDL's dummy drivers) and must end with 0
# and leave a clean log. Then a shared build (VU_SHARED) is installed and loaded from Python
# through ctypes, as a language binding would.
#   run.sh BUILD_DIR [SHARED_BUILD_DIR]   (the shared build defaults to build-shared beside BUILD_DIR)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)"
shared_build="${2:-$(dirname "$build")/build-shared}"
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=Tests/Scripts/lib_xvfb.sh
source "$root/Tests/Scripts/lib_xvfb.sh"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# Runs an installed program in a fresh folder; it must end with 0 and write a clean log: the
# start-up line first, no failed stage, shut-down to its end with nothing left allocated.
run_consumer() {
    local label="$1" program="$2" dir
    dir=$(mktemp -d "$work/run.XXXX")
    (cd "$dir" && timeout 60 "$program") || { echo "$program ended with $?"; return 1; }
    local text
    text=$(log_text "$dir")
    [[ "$(head -1 <<<"$text")" =~ ^[0-9]+:ＶＵライブラリの初期化処理開始$ ]] || { echo "log starts: $(head -1 <<<"$text")"; return 1; }
    if grep -q "失敗" <<<"$text"; then
        echo "a failed stage in the log:"
        grep "失敗" <<<"$text"
        return 1
    fi
    check_log "$dir"
    echo "$label: ended with 0, log clean"
}

echo "-- static library: install"
prefix="$work/static"
cmake --install "$build" --prefix "$prefix" >/dev/null
echo "-- consumer through find_package"
cmake -S "$here/cmake" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$work/cmake" >/dev/null
echo "-- consumer through pkg-config"
pc=$(find "$prefix" -name vulib.pc)
mkdir -p "$work/pkgconfig"
PKG_CONFIG_PATH="$(dirname "$pc")" make -s -C "$here/pkgconfig" OUT="$work/pkgconfig"
run_consumer "find_package consumer" "$work/cmake/consumer"
run_consumer "pkg-config consumer" "$work/pkgconfig/consumer"

echo "-- shared library (VU_SHARED): build, install, consumer, ctypes"
cmake -S "$root" -B "$shared_build" -DCMAKE_BUILD_TYPE=Release -DVU_SHARED=ON \
    -DVU_TESTS=OFF -DVU_BENCH=OFF -DVU_TOOLS=OFF >/dev/null
cmake --build "$shared_build" -j"$jobs" --target vulib >/dev/null
shared="$work/shared"
cmake --install "$shared_build" --prefix "$shared" >/dev/null
cmake -S "$here/cmake" -B "$work/cmake-shared" -DCMAKE_PREFIX_PATH="$shared" >/dev/null
cmake --build "$work/cmake-shared" >/dev/null
run_consumer "find_package consumer of the shared library" "$work/cmake-shared/consumer"
library=$(find "$shared" -name 'libvulib.so' | head -1)
mkdir -p "$work/ctypes"
(cd "$work/ctypes" && python3 "$here/ctypes/smoke.py" "$library")
