#!/usr/bin/env bash
# The platform values of the user, display, window-GDI and input-method stand-ins (messages,
# styles, show commands, virtual keys, flags) against the platform's own headers as Debian's
# mingw-w64-common ships them. Every numeric #define of Win32User.h, Win32Gdi.h and Win32Imm.h
# that the platform headers also define must have the same value; macros with arguments and
# pointer-valued names are skipped.
set -euo pipefail
build_dir="${1:?build directory}"
source_root="$(cd "$(dirname "$0")/../.." && pwd)"
platform_headers=/usr/share/mingw-w64/include
if [[ ! -d "$platform_headers" ]]; then
    echo "mingw-w64-common is not installed ($platform_headers missing)" >&2
    exit 1
fi
work="$(mktemp -d "$build_dir/user32-constants.XXXXXX")"
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$source_root" "$platform_headers" "$work" <<'PY'
import glob, os, re, subprocess, sys

root, platform, work = sys.argv[1:4]
ours = []
for name in ("Win32User.h", "Win32Gdi.h", "Win32Imm.h"):
    text = open(os.path.join(root, "Source", "Platform", name), encoding="utf-8").read()
    for m in re.finditer(r"^#define ([A-Z][A-Z0-9_]+) (?!\()", text, re.M):
        ours.append(m.group(1))
skip = {"HWND_TOP", "HWND_BOTTOM", "HWND_TOPMOST", "HWND_NOTOPMOST", "HWND_MESSAGE", "CW_USEDEFAULT",
        "ENUM_CURRENT_SETTINGS", "ENUM_REGISTRY_SETTINGS", "GDI_ERROR"}
ours = [n for n in dict.fromkeys(ours) if n not in skip and not n.startswith(("IDI_", "IDC_"))]

# Our values, from the headers themselves.
program = os.path.join(work, "values.cpp")
with open(program, "w") as out:
    out.write('#include "Win32.h"\n#include <cstdio>\nint main() {\n')
    for n in ours:
        out.write(f'    std::printf("{n} %lld\\n", static_cast<long long>({n}));\n')
    out.write("}\n")
binary = os.path.join(work, "values")
subprocess.check_call(["c++", "-std=c++20", "-w", "-I", os.path.join(root, "Source", "Platform"), program, "-o", binary])
mine = {}
for line in subprocess.check_output([binary]).decode().splitlines():
    name, value = line.split()
    mine[name] = int(value)

# The platform's values: every unconditional-looking numeric #define, expanded recursively.
defines = {}
for header in glob.glob(os.path.join(platform, "*.h")):
    text = open(header, encoding="latin-1").read()
    for m in re.finditer(r"^\s*#\s*define\s+([A-Za-z_]\w*)[ \t]+([^\n]+)$", text, re.M):
        defines.setdefault(m.group(1), []).append(m.group(2))

def evaluate(expression, depth=0):
    if depth > 8:
        return None
    expression = re.sub(r"/\*.*?\*/|//.*$", "", expression).strip()
    expression = re.sub(r"__MSABI_LONG\(([^)]*)\)", r"(\1)", expression)
    expression = re.sub(r"\((?:DWORD|LONG|int|UINT|WORD|short|ULONG|BYTE|LONG_PTR|ULONG_PTR)\)", "", expression)
    expression = re.sub(r"\b(0[xX][0-9A-Fa-f]+|\d+)[uUlL]*\b", r"\1", expression)
    def name(m):
        word = m.group(0)
        if word in defines:
            for candidate in defines[word]:
                value = evaluate(candidate, depth + 1)
                if value is not None:
                    return f"({value})"
        return word
    expression = re.sub(r"\b[A-Za-z_]\w*\b", name, expression)
    if not re.fullmatch(r"[0-9xXa-fA-F()|&<>~+\- ]*", expression) or not expression.strip():
        return None
    try:
        return int(eval(expression))
    except Exception:
        return None

failures, compared = [], 0
for n, value in mine.items():
    if n not in defines:
        continue
    candidates = {evaluate(c) for c in defines[n]} - {None}
    if not candidates:
        continue
    compared += 1
    # Several definitions exist for some names (per platform version); ours must be one of them.
    if not any((c & 0xFFFFFFFF) == (value & 0xFFFFFFFF) for c in candidates):
        failures.append(f"{n}: ours {value:#x}, the platform's {sorted(hex(c) for c in candidates)}")
print(f"{compared} values compared with the platform headers")
if compared == 0:
    failures.append("nothing could be compared: the platform headers were not read")
for f in failures:
    print("MISMATCH", f)
sys.exit(1 if failures else 0)
PY
