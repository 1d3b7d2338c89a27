#!/usr/bin/env bash
# Installs the Debian packages that are missing, for one of two uses:
#   deps.sh sample   the library and the sample program (run-sample.sh): compilers, the
#                    libraries the library links, and what shows the sample without a display
#   deps.sh [test]   everything: the above, plus the tests' frameworks and oracles and the
#                    benchmarks' rivals (run-tests.sh)
# Uses sudo when not root. Safe to run again: it only installs what is not there.
set -euo pipefail
use="${1:-test}"

VU_LIBRARY_PACKAGES=(
    build-essential
    cmake
    pkg-config
    zlib1g-dev
    libpng-dev
    libjpeg62-turbo-dev
    libtiff-dev
    libsdl2-dev
    libx11-dev
    # sound, movies and fonts
    libogg-dev
    libvorbis-dev
    libopusfile-dev
    libtheora-dev
    libmpg123-dev
    libfreetype-dev
    libfontconfig-dev
    fonts-ipafont-gothic
)
# A virtual display, a key press and a screenshot of it.
VU_SAMPLE_PACKAGES=(
    xvfb
    xdotool
    imagemagick
)
VU_TEST_PACKAGES=(
    clang
    clang-format
    libclang-rt-14-dev
    libgtest-dev
    libgmock-dev
    googletest
    libbenchmark-dev
    # oracles for the tests
    python3
    python3-pil
    x11-utils
    mingw-w64-common
    python3-xlib
    manpages-ja
    # rivals for the benchmarks
    libmimalloc-dev
    liblz4-dev
    lz4
    libzip-dev
    libpixman-1-dev
    libstb-dev
    libsdl2-image-dev
    libsquish-dev
)

case "$use" in
sample) wanted=("${VU_LIBRARY_PACKAGES[@]}" "${VU_SAMPLE_PACKAGES[@]}") ;;
test) wanted=("${VU_LIBRARY_PACKAGES[@]}" "${VU_SAMPLE_PACKAGES[@]}" "${VU_TEST_PACKAGES[@]}") ;;
*)
    echo "usage: $0 [sample|test]" >&2
    exit 2
    ;;
esac

missing=()
for package in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        sudo_cmd=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -q
    "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
