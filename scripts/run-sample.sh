#!/usr/bin/env bash
# Builds the library and runs the sample program in Sample/ (where test1.bmp is).
# Installs missing Debian packages. Without a display it runs the sample under Xvfb when that is
# installed, else on SDL's dummy video driver with its frames saved to files; there nothing can
# press a key, so the sample is ended after a few seconds (SIGTERM, which it answers like a
# closed window).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vusample
sample="$root/build/vusample"
cd "$root/Sample"

# Runs the sample for a few seconds, then ends it as a closed window would be.
run_for_a_while() {
    "$@" &
    local pid=$! status=0
    sleep 5
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    return "$status"
}

status=0
logdir="$root/Sample"
if [[ -n "${DISPLAY:-}" ]]; then
    "$sample" || status=$?
elif command -v Xvfb >/dev/null; then
    echo "No display: running the sample under Xvfb for 5 seconds."
    displayfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
    xvfb=$!
    for ((i = 0; i < 100; i++)); do
        [[ -s "$displayfile" ]] && break
        sleep 0.1
    done
    DISPLAY=":$(head -1 "$displayfile")" run_for_a_while "$sample" || status=$?
    kill -TERM "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    rm -f "$displayfile"
else
    frames="$root/build/sample-frames"
    rm -rf "$frames"
    mkdir -p "$frames"
    echo "No display and no Xvfb: running on the dummy video driver for 5 seconds; frames go to $frames."
    # SDL writes the frames to the working folder, where the sample also reads test1.bmp and
    # writes its log.
    cp "$root/Sample/test1.bmp" "$frames/"
    logdir="$frames"
    (cd "$frames" && SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 run_for_a_while "$sample") || status=$?
    # A frame every 32 ms adds up: keep the last few.
    ls -1 "$frames"/*.bmp 2>/dev/null | head -n -3 | xargs -r rm -f
fi
echo "The sample ended with status $status; its log is $logdir/Log.txt"
exit "$status"
