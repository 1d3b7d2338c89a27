#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of it (.clang-format at
# the root). Prints the files that drift; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
command -v clang-format >/dev/null || { echo "clang-format is needed"; exit 1; }
drift=0
while IFS= read -r -d '' file; do
    if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
        echo "not formatted: $file"
        drift=1
    fi
done < <(git ls-files -z -- '*.c' '*.cpp' '*.h')
[[ $drift == 0 ]] && echo "formatting: every file matches .clang-format"
exit $drift
