#!/usr/bin/env bash
# End to end input on a virtual X display, through SDL's X11 driver, with xdotool as the user.
# The sample (full screen as built, and in window mode) must end with 0 and a complete log on a
# held key and on a mouse press in its client area: in full screen that is the whole display,
# even where the display is larger than the sample's mode; in window mode a press beside the
# window or far from it must not end it. Then typed text: vutextprobe prints the UTF-16 units
# the library's character ring gave, compared with iconv's; Enter and Ctrl+Enter (a line feed)
# both arrive as 13.
set -euo pipefail
build="$(cd "$1" && pwd)"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
sample="$build/vusample"
windowed="$build/Tests/TestWindowSample"
probe="$build/Tests/vutextprobe"

tools_present() { command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v iconv >/dev/null; }
tools_present || bash "$root/scripts/deps.sh"
tools_present || { echo "Xvfb, xdotool and iconv are needed"; exit 1; }
[[ -x "$sample" && -x "$windowed" && -x "$probe" ]] || { echo "build vusample, TestWindowSample and vutextprobe first"; exit 1; }

work=$(mktemp -d)
source "$root/Tests/Scripts/lib_xvfb.sh"
xvfb_begin
xvfb_start

# xdotool key holds a key for a few milliseconds, which one pass of the sample's polling loop
# misses; a starved pass (a busy machine) can miss a press of 0.3 s too. A press that should end
# the program is held until it has ended (at most 10 s); one that should not is held for 1 s.
# gone_within TENTHS: the program ended within that many tenths of a second.
gone_within() {
    for ((i = 0; i < $1; i++)); do
        kill -0 "$app_pid" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}
key_until_end() {
    xdotool keydown "$1"
    gone_within 100 || true
    xdotool keyup "$1" || true # the program may be gone: the release only tidies up
}
pointer_to() {
    xdotool mousemove "$1" "$2"
    sleep 0.3 # the window hears the pointer arrive (and becomes active) first
}
click_until_end() {
    pointer_to "$1" "$2"
    xdotool mousedown 1
    gone_within 100 || true
    xdotool mouseup 1 || true
}
# click_ignored NAME X Y: the program is still running during the held press and after it.
click_ignored() {
    pointer_to "$2" "$3"
    xdotool mousedown 1
    local ended=0
    gone_within 10 && ended=1
    xdotool mouseup 1
    ((ended)) || ! gone_within 5 || ended=1
    ((ended)) || return 0
    echo "$1: ended on a press at $2,$3"
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
    return 1
}

read -r screen_width screen_height < <(xdotool getdisplaygeometry)

full_key() {
    start full-key full || return 1
    xdotool windowfocus --sync "$window"
    key_until_end space
    ended full-key && echo "full-key: ok"
}

# The sample's 640x480 mode is smaller than the display: the press lands beyond its picture.
full_mouse() {
    start full-mouse full || return 1
    click_until_end $((screen_width - 2)) $((screen_height - 2))
    ended full-mouse && echo "full-mouse: ok"
}

window_key() {
    start window-key window || return 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    xdotool windowfocus --sync "$window"
    key_until_end a
    ended window-key && echo "window-key: ok"
}

# The last pixel of the client area, at its bottom-right corner.
window_mouse() {
    start window-mouse window || return 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    click_until_end $((X + WIDTH - 1)) $((Y + HEIGHT - 1))
    ended window-mouse && echo "window-mouse: ok"
}

# Presses on the root window: the pixel right of the client area, and a corner of the display
# far from the window. The sample then still ends on a key.
window_outside() {
    start window-outside window || return 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool windowfocus --sync "$window"
    click_ignored window-outside $((X + WIDTH)) $((Y + HEIGHT / 2)) || return 1
    click_ignored window-outside 2 2 || return 1
    pointer_to $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    xdotool windowfocus --sync "$window"
    key_until_end a
    ended window-outside && echo "window-outside: ok"
}

# xdotool types a character that is not on the keyboard by binding it to a spare key code for
# the one press, and takes the binding back a quarter of its --delay later; SDL looks the key up
# only when it handles the press, and a character it looks up too late is lost (without the
# library: SDL sends no text for it). With --delay 40 that happened in about one run in three
# under the sanitizers; 400 leaves SDL 100 ms. A mismatch is still typed once more, and the
# retry is reported. A line feed is Ctrl+Enter: `xdotool type` sends the Linefeed key sym for
# "\n", which SDL maps to no key and no text.
# type_text NAME TYPED EXPECTED: 0 when the units match, 1 when they do not, 2 for other faults.
got=""
type_text() {
    local name="$1" typed="$2" expected="$3" status=0
    got=""
    start "$name" probe "$(wc -w <<<"$expected")" 10 || return 2
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
    xdotool windowfocus --sync "$window"
    xdotool type --delay 400 "$typed"
    xdotool key Return
    xdotool key ctrl+Return
    wait_for_exit "$app_pid" 30 >/dev/null || status=$?
    if [[ -n "$app_pid" ]]; then
        echo "$name: the probe did not end"
        stop_app
        return 2
    fi
    got=$(sed -n '/^ready$/{n;p;q}' "$dir/units.txt")
    # The probe ends with 1 when fewer units came than were asked for.
    if ((status != 0 && status != 1)); then
        echo "$name: ended with $status"
        cat "$dir/out.txt"
        return 2
    fi
    check_log "$dir" || { echo "$name: log"; return 2; }
    [[ "$got" == "$expected" ]]
}

text() {
    local typed='aあ😀漢字' expected first status=0
    # iconv's units, each turned from its two bytes (low first) into four hex digits.
    expected="$(printf '%s' "$typed" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | xargs -n 2 | awk '{print $2 $1}' | xargs) 000d 000d"
    type_text text "$typed" "$expected" || status=$?
    if ((status == 0)); then
        echo "text: ok ($got)"
        return 0
    fi
    ((status == 1)) || return 1
    first=$got
    status=0
    type_text text-again "$typed" "$expected" || status=$?
    if ((status == 0)); then
        echo "text: ok on the second try ($got; the first gave \"$first\")"
        return 0
    fi
    ((status == 1)) || return 1
    echo "text: the ring gave \"$first\", then \"$got\"; typed was \"$expected\""
    return 1
}

failed=0
full_key || failed=1
full_mouse || failed=1
window_key || failed=1
window_mouse || failed=1
window_outside || failed=1
text || failed=1
exit "$failed"
