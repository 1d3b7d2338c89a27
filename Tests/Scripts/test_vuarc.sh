#!/usr/bin/env bash
# vuarc: create then extract reproduces a tree (ASCII, mixed-case and Japanese names, empty
# files and folders, files up to several MiB, modification times) for every version, with the
# built-in and a custom key, stored and compressed; "test" passes on what "create" wrote and
# fails (status 1) on damaged archives; trees a version cannot hold are refused with a message
# and leave no archive behind; no log file appears; usage errors give status 2.
#   $1: the build folder
set -euo pipefail

build="$(cd "$1" && pwd)"
vuarc="$build/Tools/vuarc/vuarc"
[[ -x "$vuarc" ]] || vuarc="$build/Tools/vuarc"
[[ -x "$vuarc" ]] || { echo "vuarc not built" >&2; exit 1; }
python=/usr/bin/python3

work="$(mktemp -d /tmp/vuarc-test-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Trees: "small" for every variant, "large" (several MiB) for a few.
"$python" - <<'EOF'
import os, random
random.seed(1234)
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
def text(n):
    words = ["alpha ", "Beta ", "画像 ", "音声\n", "delta "]
    out = bytearray()
    while len(out) < n:
        out += random.choice(words).encode()
    return bytes(out[:n])
for root, big in (("small", 200_000), ("large", 3 * 1024 * 1024)):
    write(f"{root}/readme.txt", text(1000))
    write(f"{root}/Empty.bin", b"")
    write(f"{root}/one", b"\x00")
    write(f"{root}/Img/Title.PNG", random.randbytes(5000))
    write(f"{root}/Img/MixedCase/Deep.Dat", text(131073))
    write(f"{root}/音声/表示.txt", text(3000))
    write(f"{root}/音声/ソ能力/ｶﾀｶﾅ.bin", random.randbytes(777))
    write(f"{root}/with space/file name.txt", text(10))
    write(f"{root}/big/random.bin", random.randbytes(big))
    write(f"{root}/big/text.txt", text(big))
    os.makedirs(f"{root}/EmptyFolder", exist_ok=True)
    # Times the archive keeps (100 ns resolution): set them to whole microseconds.
    for dirpath, dirs, files in os.walk(root):
        for name in files:
            p = os.path.join(dirpath, name)
            t = 1_600_000_000_000_000_000 + random.randrange(10**12) * 1000
            os.utime(p, ns=(t, t))
EOF

same_times() {
    "$python" - "$1" "$2" <<'EOF'
import os, sys
a, b = sys.argv[1], sys.argv[2]
bad = 0
for dirpath, dirs, files in os.walk(a):
    for name in files:
        p = os.path.join(dirpath, name)
        q = os.path.join(b, os.path.relpath(p, a))
        if os.stat(p).st_mtime_ns // 100 != os.stat(q).st_mtime_ns // 100:
            print("time differs:", p); bad += 1
sys.exit(1 if bad else 0)
EOF
}

# ---- Round trips -----------------------------------------------------------------------------
for version in 0 1 2 3 4 5 6; do
    for key in "" "my own key"; do
        for packing in compress --no-compress; do
            for tree in small large; do
                if [[ $tree == large && $version != 0 && $version != 3 && $version != 6 ]]; then
                    continue
                fi
                name="v$version-${key:+key}-$packing-$tree"
                keyargs=()
                [[ -n "$key" ]] && keyargs=(-k "$key")
                createargs=(-v "$version" "${keyargs[@]}")
                [[ $packing == --no-compress ]] && createargs+=(--no-compress)
                if ! "$vuarc" create "${createargs[@]}" "$name.vua" "$tree" 2>err.txt; then
                    fail "$name: create failed: $(cat err.txt)"
                    continue
                fi
                "$vuarc" test "${keyargs[@]}" "$name.vua" >out.txt 2>err.txt || fail "$name: test failed: $(cat err.txt)"
                grep -q "OK" out.txt || fail "$name: test did not report OK"
                "$vuarc" list "${keyargs[@]}" "$name.vua" >list.txt || fail "$name: list failed"
                grep -q "音声/ソ能力/ｶﾀｶﾅ.bin" list.txt || fail "$name: list lacks the Japanese name"
                grep -q "EmptyFolder/" list.txt || fail "$name: list lacks the empty folder"
                if [[ $packing == compress && $version -ge 2 ]]; then
                    grep -E "readme.txt$" list.txt | grep -vq stored || fail "$name: readme.txt not compressed"
                else
                    [[ $(grep -cv -e stored -e "/$" list.txt || true) == 0 ]] || fail "$name: a member compressed"
                fi
                rm -rf "out-$name"
                "$vuarc" extract "${keyargs[@]}" "$name.vua" "out-$name" 2>err.txt ||
                    fail "$name: extract failed: $(cat err.txt)"
                diff -r "$tree" "out-$name" >/dev/null || fail "$name: extracted tree differs"
                same_times "$tree" "out-$name" || fail "$name: times differ"
                rm -rf "out-$name"
            done
        done
    done
done

# Random data is stored, text packed: the archive is smaller than the tree only by the text.
"$vuarc" create small-default.vua small
[[ $(stat -c %s small-default.vua) -lt $(du -sb small | cut -f1) ]] || fail "compression saved nothing"

# ---- Keys ----------------------------------------------------------------------------------
"$vuarc" create -k secret keyed.vua small
if "$vuarc" test keyed.vua >/dev/null 2>err.txt; then fail "keyed archive opened without its key"; fi
grep -q "key" err.txt || fail "no hint at the key: $(cat err.txt)"
if "$vuarc" list -k wrong keyed.vua >/dev/null 2>&1; then fail "keyed archive opened with another key"; fi

# ---- Trees a version cannot hold ------------------------------------------------------------
refuse() { # name, expected message part, vuarc arguments...
    local name="$1" message="$2"
    shift 2
    if "$vuarc" "$@" >/dev/null 2>err.txt; then
        fail "$name: accepted"
        return
    fi
    grep -q "$message" err.txt || fail "$name: message '$(cat err.txt)' lacks '$message'"
}
mkdir -p emoji && echo x >emoji/"😀.txt"
refuse "emoji in version 3" "Shift-JIS" create -v 3 emoji.vua emoji
[[ ! -e emoji.vua ]] || fail "a refused archive was left behind"
"$vuarc" create -v 4 emoji.vua emoji || fail "version 4 takes UTF-8 names"
mkdir -p hangul && echo x >hangul/"한국어" && refuse "hangul in version 0" "Shift-JIS" create -v 0 h.vua hangul
mkdir -p folded/Sub && echo 1 >folded/Sub/a.txt && echo 2 >folded/Sub/A.TXT
refuse "names equal under folding" "same name" create folded.vua folded
mkdir -p foldedjp && echo 1 >foldedjp/"表a" && echo 2 >foldedjp/"表A"
refuse "Japanese names equal under folding" "same name" create -v 3 fj.vua foldedjp
mkdir -p unfolded && echo 1 >unfolded/"ä" && echo 2 >unfolded/"Ä"
"$vuarc" create unfolded.vua unfolded || fail "names that differ outside a-z are two names"
mkdir -p huge && truncate -s 4294967297 huge/sparse.bin
for version in 0 5; do
    refuse "a file over 4 GiB in version $version" "4 GiB" create -v "$version" huge.vua huge
done
[[ ! -e huge.vua ]] || fail "a refused archive was left behind"
echo old >keep.vua
refuse "refused over an older archive" "same name" create keep.vua folded
[[ $(cat keep.vua) == old ]] || fail "a refused create destroyed the older archive"
mkdir -p self && echo 1 >self/a && "$vuarc" create self/inside.vua self
refuse "the archive inside its own tree" "inside" create self/inside.vua self

# ---- Damage ---------------------------------------------------------------------------------
"$vuarc" create damaged.vua small
size=$(stat -c %s damaged.vua)
for cut in 1 100 $((size / 2)) 30 10; do
    head -c $((size - cut)) damaged.vua >cut.vua
    if "$vuarc" test cut.vua >/dev/null 2>err.txt; then fail "test passed an archive cut by $cut bytes"; fi
done
head -c 10 damaged.vua >short.vua
refuse "a cut header" "damaged header" test short.vua
cp damaged.vua flipped.vua
printf '\x01' | dd of=flipped.vua bs=1 seek=5 conv=notrunc status=none # TablesSize +- 256
"$python" - flipped.vua damaged.vua <<'EOF'
import sys
a = open(sys.argv[1], "rb").read(); b = open(sys.argv[2], "rb").read()
sys.exit(0 if a[5] != b[5] else 1)
EOF
if "$vuarc" test flipped.vua >/dev/null 2>err.txt; then fail "test passed damaged tables"; fi
if "$vuarc" extract flipped.vua out-flipped 2>/dev/null; then fail "extract passed damaged tables"; fi
head -c 5000 /dev/urandom >random.vua
refuse "not an archive" "not an archive" test random.vua
refuse "missing archive" "cannot open" list missing.vua

# ---- Usage ----------------------------------------------------------------------------------
for args in "" "frobnicate" "create onlyone" "list" "create -v 7 a.vua small" "test -x a.vua" "list a b"; do
    set +e
    # shellcheck disable=SC2086
    "$vuarc" $args >/dev/null 2>&1
    status=$?
    set -e
    [[ $status == 2 ]] || fail "usage '$args' gave status $status"
done

[[ ! -e Log.txt ]] || fail "a log file was written"
ls ./*.part >/dev/null 2>&1 && fail "temporary archives were left behind"

if ((failures)); then
    echo "$failures failures" >&2
    exit 1
fi
echo "vuarc: all checks passed"
