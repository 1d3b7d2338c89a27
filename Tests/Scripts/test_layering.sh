#!/usr/bin/env bash
# The layering check passes on this tree once Main is clean, and catches what it is for: a
# platform call, an include of a Windows-half header, while calls through a table or an object,
# comments and strings pass.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
check="$root/scripts/check-layering.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$check" "$root"

# A small tree of its own: the stand-in headers and one Main file per case.
mkdir -p "$work/Source/Platform" "$work/Source/Library/Main/Windows"
cp "$root"/Source/Platform/Win32*.h "$root"/Source/Platform/PlatformTest.h "$work/Source/Platform/"
touch "$work/Source/Library/Main/Windows/VuHalfWin.h"
main="$work/Source/Library/Main"

expect() { # expect pass|fail "file contents"
    rm -f "$main"/*.cpp
    printf '%s\n' "$2" >"$main/VuCase.cpp"
    if bash "$check" "$work" >"$work/out" 2>&1; then result=pass; else result=fail; fi
    if [[ "$result" != "$1" ]]; then
        echo "expected $1, got $result for:"
        cat "$main/VuCase.cpp" "$work/out"
        exit 1
    fi
}

expect fail 'void F() { Sleep(1); }'
expect fail 'int F() { return (int)GetTickCount (); }'
expect fail '#include "Windows/VuHalfWin.h"'
expect fail '#include "VuHalfWin.h"'
expect fail '#include "PlatformTest.h"'
expect pass '#include "Win32.h"'
expect pass 'void F(TABLE& t, OBJ* o) { t.Sleep(1); o->CreateFileW(0); }'
expect pass '// Sleep(1) is what the Windows half does'
expect pass '/* CloseHandle(h);
   Sleep(2); */ int x;'
expect pass 'const char* s = "Sleep(1)";'
expect pass 'void LibSleep(int); void F() { LibSleep(1); }'
echo "layering check: all cases as expected"
