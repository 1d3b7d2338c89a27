#!/usr/bin/env bash
# vupack: compress/decompress and text/untext round trips on text, a program, random, constant
# and empty files; the blocks and texts it writes read back by an independent Python decoder;
# corrupt blocks and texts refused with exit status 1 and a message; usage errors give 2.
#   $1: the build folder
set -euo pipefail

build="$(cd "$1" && pwd)"
vupack="$build/Tools/vupack/vupack"
[[ -x "$vupack" ]] || vupack="$build/Tools/vupack"
[[ -x "$vupack" ]] || { echo "vupack not built" >&2; exit 1; }
python=/usr/bin/python3

work="$(mktemp -d /tmp/vupack-test-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The format read literally, for a second opinion on what vupack writes.
cat >oracle.py <<'EOF'
import sys

def lz_decode(block):
    unpacked = int.from_bytes(block[0:4], "little")
    packed = int.from_bytes(block[4:8], "little")
    escape = block[8]
    assert 9 <= packed <= len(block)
    out = bytearray()
    at = 9
    while at < packed:
        b = block[at]; at += 1
        if b != escape:
            out.append(b); continue
        c = block[at]; at += 1
        if c == escape:
            out.append(escape); continue
        if c > escape:
            c -= 1
        length = c >> 3
        if c & 4:
            length |= block[at] << 5; at += 1
        length += 4
        field = (c & 3) + 1
        assert field != 4, "distance-size bits 3"
        distance = int.from_bytes(block[at:at + field], "little") + 1; at += field
        assert distance <= len(out)
        for _ in range(length):
            out.append(out[-distance])
    assert len(out) == unpacked
    return bytes(out)

def text_decode(text):
    bits = "".join(format(ch - 0x20, "07b") for ch in text)
    assert all(0x20 <= ch <= 0x9F for ch in text)
    length = int.from_bytes(bytes(int(bits[8 * k:8 * k + 8], 2) for k in range(4)), "little")
    out = bytearray()
    for i in range(length):
        start = 35 + (i // 7) * 56 + (i % 7) * 8
        out.append(int(bits[start:start + 8], 2))
    return bytes(out)

kind, source, target = sys.argv[1:4]
data = open(source, "rb").read()
open(target, "wb").write(lz_decode(data) if kind == "lz" else text_decode(data))
EOF

# Inputs.
cp /usr/share/common-licenses/GPL-3 text.bin 2>/dev/null || seq 1 20000 >text.bin
head -c 3000000 "$vupack" >program.bin
head -c 300000 /dev/urandom >random.bin
head -c 200000 /dev/zero | tr '\0' 'x' >constant.bin
: >empty.bin
printf 'a' >one.bin

for input in text program random constant empty one; do
    in="$input.bin"
    "$vupack" compress "$in" "$input.lz" || fail "compress $input"
    "$vupack" decompress "$input.lz" "$input.back" || fail "decompress $input"
    cmp -s "$in" "$input.back" || fail "lz round trip of $input"
    "$python" oracle.py lz "$input.lz" "$input.oracle" || fail "oracle cannot read the block of $input"
    cmp -s "$in" "$input.oracle" || fail "oracle decodes $input differently"

    "$vupack" text "$in" "$input.txt" || fail "text $input"
    "$vupack" untext "$input.txt" "$input.untext" || fail "untext $input"
    cmp -s "$in" "$input.untext" || fail "text round trip of $input"
    "$python" oracle.py text "$input.txt" "$input.toracle" || fail "oracle cannot read the text of $input"
    cmp -s "$in" "$input.toracle" || fail "oracle reads the text of $input differently"
done

# The encoder finds matches: text and constant data shrink a lot, random data barely grows.
size() { stat -c %s "$1"; }
(($(size text.lz) * 10 < $(size text.bin) * 6)) || fail "text did not shrink below 60%"
(($(size constant.lz) < 1000)) || fail "constant data did not shrink"
(($(size random.lz) < $(size random.bin) * 101 / 100)) || fail "random data grew by more than 1%"

# Refusals: exit status 1 and a message naming the file.
expect_refusal() {
    local what="$1"
    shift
    local status=0
    "$vupack" "$@" 2>err.txt || status=$?
    if [[ $status -ne 1 ]]; then
        fail "$what: exit status $status, expected 1"
    elif ! grep -q "vupack: " err.txt; then
        fail "$what: no message on stderr"
    fi
}

block_size=$(size text.lz)
for cut in 0 5 8 9 10 $((block_size / 2)) $((block_size - 1)); do
    head -c "$cut" text.lz >cut.lz
    expect_refusal "block cut to $cut bytes" decompress cut.lz out.bin
done
cp text.lz trailing.lz && printf 'zz' >>trailing.lz
expect_refusal "bytes after the block" decompress trailing.lz out.bin

# Patch bytes of a block: patch FILE OFFSET HEXBYTES
patch_bytes() {
    "$python" - "$@" <<'EOF'
import sys
path, offset, hexbytes = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
data = bytearray(open(path, "rb").read())
data[offset:offset + len(hexbytes)] = hexbytes
open(path, "wb").write(data)
EOF
}
cp text.lz bigger.lz && patch_bytes bigger.lz 0 ffffff00
expect_refusal "unpacked size larger than the tokens give" decompress bigger.lz out.bin
cp text.lz smaller.lz && patch_bytes smaller.lz 0 0a000000
expect_refusal "unpacked size smaller than the tokens give" decompress smaller.lz out.bin
cp text.lz packed.lz && patch_bytes packed.lz 4 05000000
expect_refusal "packed size below 9" decompress packed.lz out.bin
# A match before the start of the output: the first token made a match.
printf '\x08\x00\x00\x00\x0c\x00\x00\x00\x10\x10\x08\x00' >before.lz
expect_refusal "match before the start" decompress before.lz out.bin
# Distance-size bits 3.
printf '\x09\x00\x00\x00\x11\x00\x00\x00\x10abcd\x10\x03\x00\x00' >bits3.lz
expect_refusal "distance-size bits 3" decompress bits3.lz out.bin
# The same block with bits 2 decodes: the fixture itself is sound.
printf '\x08\x00\x00\x00\x12\x00\x00\x00\x10abcd\x10\x02\x03\x00\x00' >bits2.lz
"$vupack" decompress bits2.lz bits2.out && [[ "$(cat bits2.out)" == abcdabcd ]] || fail "hand-made block"

text_size=$(size text.txt)
head -c $((text_size - 1)) text.txt >cut.txt
expect_refusal "text cut short" untext cut.txt out.bin
cp text.txt badchar.txt && patch_bytes badchar.txt 10 0a
expect_refusal "character outside the text form" untext badchar.txt out.bin
expect_refusal "missing input" compress does-not-exist.bin out.bin

status=0
"$vupack" squash text.bin out.bin 2>/dev/null || status=$?
((status == 2)) || fail "unknown command: exit status $status"
status=0
"$vupack" compress text.bin 2>/dev/null || status=$?
((status == 2)) || fail "missing argument: exit status $status"
[[ ! -e Log.txt ]] || fail "vupack wrote a log"

if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "vupack: all checks passed"
