#!/usr/bin/env bash
# End to end on a virtual X display: the sample ends on an instant press, the way a touchpad tap
# or a quick key stroke comes. `xdotool click 1` and `xdotool key --delay 0 space` send down and
# up back to back, so both reach the sample within one pass of its wait loop, where the key
# state never shows them down.
# Full screen (its own setting) and window mode, each with a click with the pointer inside the
# window and with a key; each run must end with 0 and a complete log.
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
sample="$build/vusample"
windowed="$build/Tests/TestWindowSample"

tools_present() { command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v iconv >/dev/null; }
tools_present || bash "$root/scripts/deps.sh"
tools_present || { echo "Xvfb, xdotool and iconv are needed"; exit 1; }
[[ -x "$sample" && -x "$windowed" ]] || { echo "build vusample and TestWindowSample first"; exit 1; }

work=$(mktemp -d)
source "$root/Tests/Scripts/lib_xvfb.sh"
xvfb_begin
xvfb_start

# tap NAME MODE(full|window) INPUT(click|key): the pointer rests inside the window (which makes
# it active) before the one instant press.
tap() {
    local name="$1" mode="$2" input="$3"
    start "$name" "$mode" || return 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    sleep 0.3
    xdotool windowfocus --sync "$window"
    sleep 0.2
    if [[ "$input" == click ]]; then
        xdotool click 1
    else
        xdotool key --delay 0 space
    fi
    ended "$name" && echo "$name: ok"
}

failed=0
tap full-click full click || failed=1
tap full-key full key || failed=1
tap window-click window click || failed=1
tap window-key window key || failed=1
xvfb_stop
exit "$failed"
