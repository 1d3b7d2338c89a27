#!/usr/bin/env bash
# Builds the library and runs the sample program in Sample/ (where test1.bmp is).
# Installs missing Debian packages. Without a display it runs the sample under Xvfb when that is
# installed, else on SDL's dummy video driver with its frames saved to files; there nothing can
# press a key, so the sample is ended after a few seconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vusample
sample="$root/build/vusample"
cd "$root/Sample"

status=0
if [[ -n "${DISPLAY:-}" ]]; then
    "$sample" || status=$?
elif command -v Xvfb >/dev/null; then
    echo "No display: running the sample under Xvfb for 5 seconds."
    exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
    read -r display <&3
    DISPLAY=":$display" timeout -s TERM 5 "$sample" || status=$?
    pkill -f "Xvfb -displayfd 1" || true
else
    frames="$root/build/sample-frames"
    mkdir -p "$frames"
    echo "No display and no Xvfb: running on the dummy video driver for 5 seconds; frames go to $frames."
    (cd "$frames" && SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 timeout -s TERM 5 "$sample") || status=$?
fi
echo "The sample ended with status $status; its log is $root/Sample/Log.txt"
exit "$status"
