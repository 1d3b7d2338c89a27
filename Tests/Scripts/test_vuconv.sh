#!/usr/bin/env bash
# vuconv against iconv: whole tables of every table code set, the reverse rule, Unicode text with
# astral characters between every pair of Unicode sets, and the errors.
#
#     test_vuconv.sh BUILD_DIR
set -euo pipefail

BUILD=${1:?usage: test_vuconv.sh BUILD_DIR}
VUCONV="$BUILD/Tools/vuconv"
[[ -x "$VUCONV" ]] || { echo "vuconv not built: $VUCONV"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

passed=0
failed=0
check() { # name, then a command that succeeds when the check holds
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $name"
    fi
}

# Which codes iconv (glibc's, called through ctypes) decodes to exactly one BMP character, among
# the codes the library reads as one character. Writes per set:
#   NAME.codes  every such code, one a line, ascending
#   NAME.back   for each line of .codes the highest code of the same character (the reverse rule)
#   NAME.dups   line numbers of characters that more than one code maps to
# and unicode.utf8, random text with astral characters.
python3 - "$WORK" <<'EOF'
import ctypes, os, random, sys

work = sys.argv[1]
libc = ctypes.CDLL("libc.so.6")
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
FAIL = ctypes.c_size_t(-1).value

def decode_one(cd, data):
    libc.iconv(cd, None, None, None, None)
    inbuf = ctypes.create_string_buffer(data, len(data))
    outbuf = ctypes.create_string_buffer(16)
    inp = ctypes.cast(inbuf, ctypes.c_void_p)
    outp = ctypes.cast(outbuf, ctypes.c_void_p)
    inleft = ctypes.c_size_t(len(data))
    outleft = ctypes.c_size_t(16)
    if libc.iconv(cd, ctypes.byref(inp), ctypes.byref(inleft), ctypes.byref(outp), ctypes.byref(outleft)) == FAIL:
        return 0
    if inleft.value != 0 or 16 - outleft.value != 4:
        return 0
    point = int.from_bytes(outbuf.raw[:4], "little")
    return point if point <= 0xFFFF else 0

def sjis_lead(b):
    return 0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC

SETS = [("WINDOWS-31J", 65536, sjis_lead), ("CP936", 65536, lambda b: b >= 0x80),
        ("CP949", 65536, lambda b: b >= 0x80), ("CP950", 65536, lambda b: b >= 0x80),
        ("CP1252", 256, lambda b: False), ("ISO-8859-15", 256, lambda b: False)]

def code_bytes(code):
    return bytes([code]) if code < 0x100 else bytes([code >> 8, code & 0xFF])

for name, entries, is_lead in SETS:
    cd = libc.iconv_open(b"UTF-32LE", name.encode())
    forward = {}
    for code in range(1, entries):
        if code < 0x100:
            if is_lead(code):
                continue
        elif not is_lead(code >> 8) or (code & 0xFF) == 0:
            continue
        point = decode_one(cd, code_bytes(code))
        if point:
            forward[code] = point
    highest, count = {}, {}
    for code, point in sorted(forward.items()):
        highest[point] = code
        count[point] = count.get(point, 0) + 1
    codes = [c for c in sorted(forward) if c != 0x0A]  # the line feed separates the lines
    with open(os.path.join(work, name + ".codes"), "wb") as f:
        f.write(b"".join(code_bytes(c) + b"\n" for c in codes))
    with open(os.path.join(work, name + ".back"), "wb") as f:
        f.write(b"".join(code_bytes(highest[forward[c]]) + b"\n" for c in codes))
    with open(os.path.join(work, name + ".dups"), "w") as f:
        f.write("".join("%d\n" % (i + 1) for i, c in enumerate(codes) if count[forward[c]] > 1))

rng = random.Random(7)
chars = []
for i in range(20000):
    kind = rng.randrange(5)
    if kind == 0:
        chars.append(rng.randrange(0x20, 0x7F))
    elif kind == 1:
        chars.append(rng.randrange(0x80, 0xD800))
    elif kind == 2:
        chars.append(rng.randrange(0xE000, 0x10000))
    elif kind == 3:
        chars.append(rng.randrange(0x10000, 0x110000))
    else:
        chars.append(0x0A)
with open(os.path.join(work, "unicode.utf8"), "wb") as f:
    f.write("".join(map(chr, chars)).encode("utf-8"))
EOF

declare -A IDS=([WINDOWS-31J]=932 [CP936]=936 [CP949]=949 [CP950]=950 [CP1252]=1252 [ISO-8859-15]=32764)
for name in WINDOWS-31J CP936 CP949 CP950 CP1252 ISO-8859-15; do
    id=${IDS[$name]}
    codes="$WORK/$name.codes"
    iconv -f "$name" -t UTF-8 <"$codes" >"$WORK/$name.ref"
    check "$name whole table to UTF-8 equals iconv" \
        bash -c "'$VUCONV' $id 65001 <'$codes' | cmp -s - '$WORK/$name.ref'"
    "$VUCONV" 65001 "$id" <"$WORK/$name.ref" >"$WORK/$name.out" || true
    check "$name back from UTF-8 gives the highest code of each character" cmp -s "$WORK/$name.out" "$WORK/$name.back"
    # iconv converts back to a code of its own choice; lines may differ only where several
    # codes share a character.
    iconv -f UTF-8 -t "$name" <"$WORK/$name.ref" >"$WORK/$name.iconvback"
        check "$name back differs from iconv only for shared characters" \
        bash -c "diff <(cat -n '$WORK/$name.out') <(cat -n '$WORK/$name.iconvback') | awk '/^[<>]/ {print \$2}' \
            | sort -u | grep -vxF -f '$WORK/$name.dups' | grep -q . && exit 1 || exit 0"
    for wide in UTF-16LE:1200 UTF-16BE:1201 UTF-32LE:32766 UTF-32BE:32767; do
        check "$name whole table to ${wide%%:*} equals iconv" \
            bash -c "cmp -s <('$VUCONV' $id ${wide##*:} <'$codes') <(iconv -f '$name' -t ${wide%%:*} <'$codes')"
    done
done

UNICODE=(UTF-8:65001 UTF-16LE:1200 UTF-16BE:1201 UTF-32LE:32766 UTF-32BE:32767)
for from in "${UNICODE[@]}"; do
    iconv -f UTF-8 -t "${from%%:*}" <"$WORK/unicode.utf8" >"$WORK/unicode.${from##*:}"
done
for from in "${UNICODE[@]}"; do
    for to in "${UNICODE[@]}"; do
        check "unicode ${from%%:*} -> ${to%%:*}" \
            bash -c "cmp -s <('$VUCONV' ${from##*:} ${to##*:} <'$WORK/unicode.${from##*:}') '$WORK/unicode.${to##*:}'"
    done
done

# Latin-1 is the byte value as the code point.
check "latin-1 equals iconv" bash -c "python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(1,256)))' >'$WORK/latin1'; \
    cmp -s <('$VUCONV' 32765 65001 <'$WORK/latin1') <(iconv -f ISO-8859-1 -t UTF-8 <'$WORK/latin1')"

# Errors: an unsupported id, a character without a counterpart, input that cannot be decoded.
for ids in "437 65001" "65001 12345" "x 1200"; do
    check "unsupported id ($ids): status 1 and a message" \
        bash -c "'$VUCONV' $ids </dev/null 2>'$WORK/err'; rc=\$?; [[ \$rc -eq 1 ]] && grep -q unsupported '$WORK/err'"
done
check "unconvertible character: status 1, text before it written" \
    bash -c "out=\$(printf 'ab\xF0\x9F\x98\x80cd' | '$VUCONV' 65001 932 2>/dev/null); rc=\$?; [[ \$rc -eq 1 && \$out == ab ]]"
check "undecodable input: status 1" bash -c "printf 'a\x82' | '$VUCONV' 932 65001 >/dev/null 2>&1; [[ \$? -eq 1 ]]"
check "zero units pass through" \
    bash -c "[[ \$(printf 'a\0b' | '$VUCONV' 65001 1200 | od -An -tx1 | tr -d ' \n') == 610000006200 ]]"

echo "vuconv: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
