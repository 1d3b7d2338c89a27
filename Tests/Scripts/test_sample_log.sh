#!/usr/bin/env bash
# Runs the real sample program in a scratch folder on SDL's dummy video driver, where nothing can
# press a key, ends it with SIGTERM after a few seconds (which closes its window), and checks its
# Log.txt with iconv: strict UTF-16LE with a byte-order mark, the start-up line first, the system
# report and the end line.
set -euo pipefail
build="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$(dirname "$0")/../../Sample/test1.bmp" "$work/"
cd "$work"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
status=0
timeout --preserve-status -s TERM 4 "$build/vusample" || status=$?
if [[ $status -ne 0 ]]; then
    echo "sample ended with $status"
    exit 1
fi
head -c 2 Log.txt | od -An -tx1 | grep -q "ff fe" || { echo "no byte-order mark"; exit 1; }
text=$(tail -c +3 Log.txt | iconv -f UTF-16LE -t UTF-8) || { echo "not valid UTF-16LE"; exit 1; }
first=$(printf '%s\n' "$text" | head -1 | tr -d '\r')
[[ "$first" =~ ^[0-9]+:ＶＵライブラリの初期化処理開始$ ]] || { echo "first line: $first"; exit 1; }
grep -q "システムの情報を出力します" <<<"$text" || { echo "no system report"; exit 1; }
grep -q "ＶＵライブラリの初期化処理終了" <<<"$text" || { echo "no end of start-up"; exit 1; }
if grep -qv $'\r$' <<<"$text"; then echo "a line without CR LF"; exit 1; fi
echo "sample log ok"
