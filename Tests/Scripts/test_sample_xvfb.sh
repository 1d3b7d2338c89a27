#!/usr/bin/env bash
# End to end: the real sample on a virtual X display, full screen (its own setting) and in window
# mode (as an application that chooses it before start-up). Each run's screen is captured from
# the root window and the picture's area compared with test1.bmp pixel for pixel at the screen's
# depth; the sample is ended by the window manager's close (a WM_DELETE_WINDOW client message,
# sent once and answered within 5 s), by SIGTERM, by another client destroying its window
# (xdotool windowclose) and by the server killing its connection (xkill), and must return 0 with
# a log that ends with the shut-down lines each time. Its X window stays the one it showed first.
# The same picture check then runs headless on SDL's dummy driver with its saved frames.
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
sample="$build/vusample"
windowed="$build/Tests/TestWindowSample"
python=/usr/bin/python3

tools_present() {
    command -v Xvfb >/dev/null && [[ -x /usr/bin/import ]] && command -v xdotool >/dev/null &&
        "$python" -c "import PIL, Xlib" 2>/dev/null
}
if ! tools_present; then
    bash "$root/scripts/deps.sh"
fi
tools_present || { echo "Xvfb, ImageMagick, xdotool, python3-pil and python3-xlib are needed"; exit 1; }
[[ -x "$sample" && -x "$windowed" ]] || { echo "build vusample and TestWindowSample first"; exit 1; }

work=$(mktemp -d)
source "$root/Tests/Scripts/lib_xvfb.sh"
xvfb_begin

# ---- helpers ----------------------------------------------------------------------------------
cat >"$work/compare.py" <<'EOF'
# compare.py SHOT REFERENCE X Y BITS: the reference's area of the shot at (X, Y), pixel for pixel
# at BITS per pixel (16: the 5-6-5 bits the screen kept).
import sys
from PIL import Image
shot, reference = Image.open(sys.argv[1]).convert("RGB"), Image.open(sys.argv[2]).convert("RGB")
x0, y0, bits = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
def kept(p):
    return (p[0] >> 3, p[1] >> 2, p[2] >> 3) if bits == 16 else p
if shot.width < x0 + reference.width or shot.height < y0 + reference.height:
    print(f"the shot ({shot.width}x{shot.height}) does not hold the picture at {x0},{y0}")
    sys.exit(1)
s, r = shot.load(), reference.load()
bad = [(x, y) for y in range(reference.height) for x in range(reference.width)
       if kept(s[x0 + x, y0 + y]) != kept(r[x, y])]
if bad:
    x, y = bad[0]
    print(f"{len(bad)} pixels differ; first at {x},{y}: screen {s[x0 + x, y0 + y]} file {r[x, y]}")
    sys.exit(1)
EOF
cp "$root/Tests/Scripts/close_window.py" "$work/close.py"

# The screen's depth: full screen reports the mode it settled on; window mode keeps 16 bits.
screen_bits() {
    local line
    line=$(log_text "$1" | grep -o "設定されている画面設定 [0-9]*x[0-9]* [0-9]*bit" | tail -1 || true)
    if [[ "$line" =~ ([0-9]+)bit$ ]]; then echo "${BASH_REMATCH[1]}"; else echo 16; fi
}

# ---- Xvfb ---------------------------------------------------------------------------------------
xvfb_start

# run_on_x NAME MODE(full|window) END(close|term|windowclose|xkill)
run_on_x() {
    local name="$1" mode="$2" end="$3"
    local dir="$work/$name"
    mkdir -p "$dir"
    cp "$root/Sample/test1.bmp" "$dir/"
    if [[ "$mode" == window ]]; then
        (cd "$dir" && VU_SAMPLE_WINDOW_MODE_DIR="$dir" exec "$windowed" --gtest_filter=WindowSample.RunsInWindowMode) \
            >"$dir/out.txt" 2>&1 &
    else
        (cd "$dir" && exec "$sample") >"$dir/out.txt" 2>&1 &
    fi
    app_pid=$!
    # Only this run's window: the X server may still show the last run's for a while after
    # that program ended.
    local first
    first=$(timeout 30 xdotool search --sync --pid "$app_pid" --onlyvisible --name '^VuLib$' 2>/dev/null | tail -1) || true
    [[ -n "$first" ]] || { echo "$name: no window"; cat "$dir/out.txt"; stop_app; return 1; }
    timeout 10 xdotool windowfocus --sync "$first" 2>/dev/null || true
    # The window is looked up again each time: what is sent later must reach the one that shows
    # the picture, and that must be the one that was there first.
    local window="" x=0 y=0 matched=0 bits
    for ((i = 0; i < 60; i++)); do
        sleep 0.25
        window=$(xdotool search --pid "$app_pid" --onlyvisible --name '^VuLib$' 2>/dev/null | tail -1) || true
        [[ -n "$window" ]] || continue
        if [[ "$window" != "$first" ]]; then
            echo "$name: the sample replaced its X window $first by $window"
            stop_app
            return 1
        fi
        if [[ "$mode" == window ]]; then
            eval "$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)" || continue
            x=$X
            y=$Y
        fi
        bits=$(screen_bits "$dir")
        /usr/bin/import -window root "$dir/shot.png" 2>/dev/null || continue
        if "$python" "$work/compare.py" "$dir/shot.png" "$dir/test1.bmp" "$x" "$y" "$bits" >"$dir/compare.txt"; then
            matched=1
            break
        fi
    done
    if ((!matched)); then
        echo "$name: the screen does not show test1.bmp at $x,$y ($bits bits): $(cat "$dir/compare.txt")"
        stop_app
        return 1
    fi
    local status=0
    case "$end" in
        close)
            "$python" "$work/close.py" "$window" || { echo "$name: the close was not delivered"; stop_app; return 1; }
            wait_for_exit "$app_pid" 5 || status=$?
            ;;
        term)
            kill -TERM "$app_pid"
            wait_for_exit "$app_pid" 60 || status=$?
            ;;
        windowclose | xkill)
            if [[ "$end" == windowclose ]]; then xdotool windowclose "$window"; else xkill -id "$window" >/dev/null; fi
            wait_for_exit "$app_pid" 30 || status=$?
            ;;
    esac
    if ((status != 0)); then
        echo "$name: ended with $status (window $window)"
        cat "$dir/out.txt"
        xwininfo -root -tree 2>/dev/null | grep -i vulib || true
        log_text "$dir" | tail -5
        stop_app
        return 1
    fi
    check_log "$dir" || { echo "$name: log"; return 1; }
    echo "$name: ok ($bits bits)"
}

failed=0
run_on_x fullscreen-close full close || failed=1
run_on_x window-term window term || failed=1
run_on_x window-close window close || failed=1
run_on_x fullscreen-term full term || failed=1
run_on_x fullscreen-windowclose full windowclose || failed=1
run_on_x window-xkill window xkill || failed=1
run_on_x window-windowclose window windowclose || failed=1
run_on_x fullscreen-xkill full xkill || failed=1
xvfb_stop

# ---- Headless: SDL's dummy driver saves each presented frame ------------------------------------
dir="$work/dummy"
mkdir -p "$dir"
cp "$root/Sample/test1.bmp" "$dir/"
(cd "$dir" && SDL_VIDEODRIVER=dummy SDL_VIDEO_DUMMY_SAVE_FRAMES=1 exec "$sample") >"$dir/out.txt" 2>&1 &
app_pid=$!
matched=0
for ((i = 0; i < 60; i++)); do
    sleep 0.25
    frame=$(ls -1 "$dir"/SDL_window*.bmp 2>/dev/null | tail -1 || true)
    [[ -n "$frame" ]] || continue
    # Frames come every 32 ms; only the newest is of interest.
    ls -1 "$dir"/SDL_window*.bmp | head -n -2 | xargs -r rm -f
    [[ -f "$frame" ]] || continue
    if "$python" "$work/compare.py" "$frame" "$dir/test1.bmp" 0 0 "$(screen_bits "$dir")" >"$dir/compare.txt" 2>&1; then
        matched=1
        break
    fi
done
kill -TERM "$app_pid" 2>/dev/null || true
if ! wait_for_exit "$app_pid" 60; then
    echo "dummy: the sample did not end with 0"
    failed=1
elif ((!matched)); then
    echo "dummy: no saved frame shows test1.bmp: $(cat "$dir/compare.txt" 2>/dev/null)"
    failed=1
elif ! check_log "$dir"; then
    echo "dummy: log"
    failed=1
else
    echo "dummy: ok"
fi
exit "$failed"
