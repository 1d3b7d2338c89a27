#!/usr/bin/env bash
# stress_sample_close_xvfb.sh BUILD [RUNS]: on a machine kept busy (one busy loop per CPU), the
# sample is started RUNS times (default 50) in a row on a virtual X display and closed each time
# by one WM_DELETE_WINDOW sent once its first frame is on the screen. Every run must end within
# 5 s of the close, with status 0 and a log written through to the end of shut-down. Not a ctest
# test (it loads the whole machine); scripts/run-tests.sh runs it after the test suite.
set -euo pipefail
build="$(cd "$1" && pwd)"
runs="${2:-50}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
sample="$build/vusample"
python=/usr/bin/python3
[[ -x "$sample" ]] || { echo "build vusample first"; exit 1; }
command -v Xvfb >/dev/null && "$python" -c "import Xlib" 2>/dev/null || bash "$root/scripts/deps.sh"

work=$(mktemp -d)
source "$root/Tests/Scripts/lib_xvfb.sh"
xvfb_begin
busy=()
stop_busy() {
    local pid
    for pid in "${busy[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    busy=()
}
trap 'stop_busy; xvfb_cleanup' EXIT

cp "$root/Tests/Scripts/close_window.py" "$work/close.py"
cat >"$work/first_frame.py" <<'EOF'
# first_frame.py PID: waits (up to 60 s) for the X window of process PID named "VuLib" to show
# the picture's pixel at (10, 10) of the screen (full screen: the picture is at the top-left),
# then prints the window's id.
import sys, time
from Xlib import X, display
pid, wanted = int(sys.argv[1]), (16, 21, 60)  # test1.bmp at (10, 10)
d = display.Display()
root = d.screen().root
pid_atom = d.intern_atom("_NET_WM_PID")
def ours():
    for w in root.query_tree().children:
        try:
            p = w.get_full_property(pid_atom, X.AnyPropertyType)
            if p and p.value[0] == pid and w.get_wm_name() == "VuLib" and \
                    w.get_attributes().map_state == X.IsViewable:
                return w
        except Exception:
            pass
    return None
end, w, rgb = time.time() + 60, None, None
while time.time() < end:
    w = ours()
    if w is not None:
        pixel = root.get_image(10, 10, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
        rgb = (pixel[2], pixel[1], pixel[0])
        # 16-bit screens keep 5-6-5 bits of each colour.
        if all(abs(a - b) <= 8 for a, b in zip(rgb, wanted)):
            print(w.id)
            sys.exit(0)
    time.sleep(0.05)
print(f"window {w.id if w else None}, pixel {rgb}", file=sys.stderr)
sys.exit(1)
EOF

for ((i = 0; i < $(nproc); i++)); do
    (while :; do :; done) &
    busy+=("$!")
done

xvfb_start
start=$SECONDS
failed=0
passed=0
for ((run = 1; run <= runs; run++)); do
    dir="$work/run$run"
    mkdir -p "$dir"
    cp "$root/Sample/test1.bmp" "$dir/"
    (cd "$dir" && exec "$sample") >"$dir/out.txt" 2>&1 &
    app_pid=$!
    if ! window=$("$python" "$work/first_frame.py" "$app_pid"); then
        echo "run $run: no first frame"
        cat "$dir/out.txt"
        log_text "$dir" | tail -15
        failed=1
        stop_app
        break
    fi
    sent=$(date +%s%N)
    if ! "$python" "$work/close.py" "$window"; then
        echo "run $run: the close was not delivered"
        failed=1
        stop_app
        break
    fi
    status=0
    wait_for_exit "$app_pid" 5 || status=$?
    took=$((($(date +%s%N) - sent) / 1000000))
    if ((status != 0)); then
        echo "run $run: no orderly end within 5 s of the close (status $status, ${took} ms)"
        log_text "$dir" | tail -5
        failed=1
        stop_app
        break
    fi
    check_log "$dir" || { echo "run $run: log"; failed=1; break; }
    echo "run $run: ended ${took} ms after the close"
    passed=$((passed + 1))
done
stop_busy
echo "$passed of $runs runs closed in $((SECONDS - start)) s"
exit "$failed"
