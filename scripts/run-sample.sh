#!/usr/bin/env bash
# Builds the library and runs the sample program in Sample/ (where test1.bmp is and where it
# writes Log.txt). Installs the missing Debian packages the library and the sample need.
# With a display the sample runs there until a key is pressed. Without one it runs on a virtual
# display (Xvfb): a screenshot is taken once it has drawn, then a key press ends it. Without Xvfb
# it runs on SDL's dummy video driver, which saves every frame it shows; there nothing can press
# a key, so it is ended after a few seconds (SIGTERM, which it answers like a closed window).
# The screenshot's path is printed at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/deps.sh sample
# A tree of its own: the test build's settings stay as they are.
build="$root/build-sample"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVU_TESTS=OFF -DVU_BENCH=OFF -DVU_TOOLS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vusample
sample="$build/vusample"
screenshot="$build/sample-screenshot.png"
rm -f "$screenshot"
cd "$root/Sample"

status=0
headless=1
logdir="$root/Sample"
if [[ -n "${DISPLAY:-}" ]]; then
    "$sample" || status=$?
    screenshot=""
    headless=0
elif command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
    echo "No display: running the sample on a virtual display (Xvfb)."
    work=$(mktemp -d)
    # shellcheck source=Tests/Scripts/lib_xvfb.sh
    source "$root/Tests/Scripts/lib_xvfb.sh"
    xvfb_begin
    xvfb_start
    "$sample" &
    app_pid=$!
    if window=$(find_window); then
        # The window has the keyboard (and is active, so its front screen is shown) while it
        # has the focus; the 32 ms timer then shows what the sample drew.
        xdotool windowfocus --sync "$window" 2>/dev/null || true
        sleep 1
        import -window root "$screenshot" || true
        xdotool keydown space sleep 0.3 keyup space 2>/dev/null || true
    else
        echo "The sample showed no window."
    fi
    wait_for_exit "$app_pid" 5 >/dev/null || status=$?
    if [[ -n "$app_pid" ]]; then
        echo "The sample did not end on the key press: ending it."
        stop_app
    fi
    xvfb_stop
else
    frames="$build/sample-frames"
    rm -rf "$frames"
    mkdir -p "$frames"
    echo "No display and no Xvfb: running on the dummy video driver for 5 seconds; frames go to $frames."
    # SDL writes the frames to the working folder, where the sample also reads test1.bmp and
    # writes its log.
    cp "$root/Sample/test1.bmp" "$frames/"
    logdir="$frames"
    (
        cd "$frames"
        SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 "$sample" &
        pid=$!
        sleep 5
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid"
    ) || status=$?
    # A frame every 32 ms adds up: keep the last one.
    rm -f "$frames/test1.bmp"
    ls -1 "$frames"/*.bmp 2>/dev/null | head -n -1 | xargs -r rm -f
    screenshot=$(ls -1 "$frames"/*.bmp 2>/dev/null | tail -1) || true
fi
echo "The sample ended with status $status; its log is $logdir/Log.txt"
if [[ -n "$screenshot" && -s "$screenshot" ]]; then
    echo "Screenshot: $screenshot"
elif ((headless)); then
    echo "No screenshot was taken."
fi
exit "$status"
