#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, if any is missing.
# Uses sudo when not root. Safe to run again: it only installs what is not there.
set -euo pipefail

VU_PACKAGES=(
    build-essential
    cmake
    pkg-config
    clang
    clang-format
    libclang-rt-14-dev
    libgtest-dev
    libgmock-dev
    googletest
    libbenchmark-dev
    zlib1g-dev
    libpng-dev
    libjpeg62-turbo-dev
    libtiff-dev
    libogg-dev
    libvorbis-dev
    libopusfile-dev
    libtheora-dev
    libsdl2-dev
    libx11-dev
    libfreetype-dev
    libfontconfig-dev
    libmpg123-dev
    fonts-ipafont-gothic
    # oracles for the tests
    python3
    imagemagick
    python3-pil
    xvfb
    xdotool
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

missing=()
for package in "${VU_PACKAGES[@]}"; do
    [[ "$package" == \#* ]] && continue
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
