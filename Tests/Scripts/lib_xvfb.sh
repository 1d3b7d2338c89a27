# Shared by the scripts that run the library on a virtual X display (source it; it is no test of
# its own). The sourcing script sets `build`, `root` and `work` (a fresh folder) before calling
# xvfb_begin, and keeps the program it runs in `app_pid`.
#   xvfb_begin          the exit trap, the environment SDL and the sanitizers need
#   xvfb_start          Xvfb on a display number it picks itself; sets DISPLAY
#   xvfb_stop
#   log_text DIR        DIR/Log.txt as UTF-8 text
#   check_log DIR       the log was written through to the end of shut-down
#   wait_for_exit PID S the program's exit status, once it ended within S seconds (else 1)
#   stop_app            ends a run that failed half way, so the next one starts alone
#   find_window [FIRST] the id of the library's X window once it has stayed in place
#   start NAME MODE     runs `sample` (full), `windowed` (window) or `probe` until it waits
#   ended NAME          the program ended by itself with 0 and a complete log

xvfb_pid=""
app_pid=""

# Every xdotool call is bounded: a release sent after the program under test has ended has been
# seen to wait for ever on a loaded machine, which would stall the whole suite.
xdotool_program=$(type -P xdotool || true)
xdotool() { timeout 30 "$xdotool_program" "$@"; }

xvfb_cleanup() {
    if [[ -n "$app_pid" ]]; then
        kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    xvfb_stop
    [[ -n "${work:-}" ]] && rm -rf "$work"
}

xvfb_begin() {
    trap xvfb_cleanup EXIT
    # A run stopped from outside (a test timeout, Ctrl+C) still ends its children.
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
    export SDL_AUDIODRIVER=dummy
    # Under the sanitizers: SDL's X11 driver leaves libdbus's connection buffer to the end of the
    # process, which is not the program's to free.
    printf 'leak:libdbus-1.so\n' >"$work/lsan.supp"
    export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$work/lsan.supp"
}

xvfb_start() {
    # -displayfd: Xvfb takes the first free display number and tells it, so runs never clash.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    for ((i = 0; i < 100; i++)); do
        [[ -s "$work/display" ]] && break
        sleep 0.1
    done
    [[ -s "$work/display" ]] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; return 1; }
    export DISPLAY=":$(head -1 "$work/display")"
    export SDL_VIDEODRIVER=x11 # whatever the caller's environment chose
}

xvfb_stop() {
    [[ -n "$xvfb_pid" ]] || return 0
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    unset DISPLAY SDL_VIDEODRIVER
}

log_text() { tail -c +3 "$1/Log.txt" | iconv -f UTF-16LE -t UTF-8 | tr -d '\r'; }

check_log() {
    local dir="$1" text
    text=$(log_text "$dir")
    local started destroyed ready dump
    started=$(grep -n "ＶＵライブラリの初期化処理終了" <<<"$text" | head -1 | cut -d: -f1)
    destroyed=$(grep -n "ウインドウが破棄されようとしています" <<<"$text" | head -1 | cut -d: -f1)
    ready=$(grep -n "ソフトを終了する準備が整いました" <<<"$text" | head -1 | cut -d: -f1)
    dump=$(grep -n "Alloc memory dump" <<<"$text" | tail -1 | cut -d: -f1)
    if [[ -z "$started" || -z "$destroyed" || -z "$ready" || -z "$dump" ]] ||
        ((started >= destroyed || destroyed >= ready || ready >= dump)); then
        echo "incomplete log:"
        tail -20 <<<"$text"
        return 1
    fi
    # The allocation dump is the last thing shut-down writes: nothing but its lines follow.
    if tail -n +"$dump" <<<"$text" | grep -v -E "^[0-9]+:(Alloc memory dump|	Total size:.*|)$" | grep -q .; then
        echo "lines after the shut-down:"
        tail -n +"$dump" <<<"$text"
        return 1
    fi
    tail -c 2 "$dir/Log.txt" | od -An -tx1 | grep -q "0a 00" || { echo "the log ends inside a line"; return 1; }
}

stop_app() {
    [[ -n "$app_pid" ]] || return 0
    kill -TERM "$app_pid" 2>/dev/null || true
    wait_for_exit "$app_pid" 10 >/dev/null 2>&1 || kill -KILL "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

wait_for_exit() {
    local pid="$1" seconds="$2"
    for ((i = 0; i < seconds * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        echo "the program did not end"
        return 1
    fi
    local status=0
    wait "$pid" || status=$?
    app_pid=""
    return "$status"
}

# The stand-in keeps the X window it made first; should a second one take its place, input sent
# to the first one would be lost with it. The window counts once a second one has taken the
# first one's place and is still there a look later, or when the first one has stayed for 2 s.
# FIRST, when given, is a window seen earlier, perhaps the first one.
find_window() {
    local first="${1:-}" last="" window="" looks=0
    for ((i = 0; i < 120; i++)); do
        # Only this run's window: under load the server may still show the last run's.
        window=$(timeout 10 xdotool search --pid "$app_pid" --onlyvisible --name '^VuLib$' 2>/dev/null | tail -1) || true
        [[ -n "$first" ]] || first=$window
        if [[ -n "$window" && "$window" == "$last" ]]; then
            looks=$((looks + 1))
            if [[ "$window" != "$first" ]] || ((looks >= 8)); then
                echo "$window"
                return 0
            fi
        else
            looks=0
        fi
        last=$window
        sleep 0.25
    done
    return 1
}

# start NAME MODE(full|window|probe) [PROBE ARGUMENTS]: sets dir and window; the program is
# waiting for input when it returns.
dir=""
window=""
start() {
    local name="$1" mode="$2"
    shift 2
    dir="$work/$name"
    mkdir -p "$dir"
    cp "$root/Sample/test1.bmp" "$dir/"
    case "$mode" in
        full) (cd "$dir" && exec "$sample") >"$dir/out.txt" 2>&1 & ;;
        window)
            (cd "$dir" && VU_SAMPLE_WINDOW_MODE_DIR="$dir" exec "$windowed" --gtest_filter=WindowSample.RunsInWindowMode) \
                >"$dir/out.txt" 2>&1 &
            ;;
        # Its answer is the line after "ready" on standard output; messages go elsewhere.
        probe) (cd "$dir" && exec "$probe" "$@") >"$dir/units.txt" 2>"$dir/out.txt" & ;;
    esac
    app_pid=$!
    # Start-up has ended once its last log line is out; the sample then draws its first frame
    # (when SDL replaces its window) and waits. The window start-up made is noted on the way,
    # if it is seen before it is replaced.
    local started=0 first=""
    for ((i = 0; i < 300; i++)); do
        [[ -n "$first" ]] || first=$(timeout 10 xdotool search --pid "$app_pid" --onlyvisible --name '^VuLib$' 2>/dev/null | head -1) || true
        if [[ -s "$dir/Log.txt" ]] && log_text "$dir" 2>/dev/null | grep -q "ＶＵライブラリの初期化処理終了"; then
            started=1
            break
        fi
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    if ((!started)); then
        echo "$name: did not start"
        cat "$dir/out.txt"
        [[ -s "$dir/Log.txt" ]] && log_text "$dir" | grep -E "二重起動|失敗|エラー" | head -5
        stop_app
        return 1
    fi
    window=$(find_window "$first") || { echo "$name: no window"; stop_app; return 1; }
}

# ended NAME: the program ended by itself with 0 and wrote its log to the end.
ended() {
    local name="$1" status=0
    wait_for_exit "$app_pid" 20 >/dev/null || status=$?
    if [[ -n "$app_pid" ]]; then
        echo "$name: still running 20 s after the input (window $window; now $(xdotool search --name '^VuLib$' 2>/dev/null | xargs), focus $(xdotool getwindowfocus 2>/dev/null))"
        log_text "$dir" | tail -5
        stop_app
        return 1
    fi
    if ((status != 0)); then
        echo "$name: ended with $status"
        cat "$dir/out.txt"
        log_text "$dir" | tail -5
        stop_app
        return 1
    fi
    check_log "$dir" || { echo "$name: log"; return 1; }
}
