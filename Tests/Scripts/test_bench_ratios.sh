#!/usr/bin/env bash
# bench-ratios.py on a small fixed report: every vulib/rival pair appears, with or without a case
# before the implementation and whatever Google Benchmark appended to the names (arguments,
# threads:N, real_time); arguments keep runs of different sizes apart; medians win over means
# and single runs; failed rows are left out; ratios below 1 are marked; rows without a pair are
# listed.
#   $1: the build folder (unused: the script needs no build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d /tmp/bench-ratios-test-XXXXXX)"
trap 'rm -rf "$work"' EXIT

# row NAME RUN_NAME AGGREGATE REAL_TIME UNIT [ERROR]
row() {
    local aggregate=""
    [[ -n "$3" ]] && aggregate="\"aggregate_name\": \"$3\", \"run_type\": \"aggregate\","
    local error=""
    [[ -n "${6:-}" ]] && error="\"error_occurred\": true, \"error_message\": \"$6\","
    echo "{\"name\": \"$1\", \"run_name\": \"$2\", $aggregate $error \"real_time\": $4, \"time_unit\": \"$5\"},"
}
{
    echo '{"context": {}, "benchmarks": ['
    mixed=Memory/AllocFreeMixed4T
    for implementation in vulib glibc mimalloc; do
        run="$mixed/$implementation/real_time/threads:4"
        row "$run" "$run" "" 1 ms
        row "${run}_mean" "$run" mean 1 ms
    done
    row "$mixed/vulib/real_time/threads:4_median" "$mixed/vulib/real_time/threads:4" median 200 us
    row "$mixed/glibc/real_time/threads:4_median" "$mixed/glibc/real_time/threads:4" median 400 us
    row "$mixed/mimalloc/real_time/threads:4_median" "$mixed/mimalloc/real_time/threads:4" median 100 us
    # The same operation on one thread is another pair.
    row Memory/AllocFreeMixed1T/vulib/real_time Memory/AllocFreeMixed1T/vulib/real_time "" 100 us
    row Memory/AllocFreeMixed1T/glibc/real_time Memory/AllocFreeMixed1T/glibc/real_time "" 300 us
    row Archive/Descramble/vulib/65536 Archive/Descramble/vulib/65536 "" 20 us
    row Archive/Descramble/memcpy/65536 Archive/Descramble/memcpy/65536 "" 5 us
    row Archive/Descramble/vulib/16777216 Archive/Descramble/vulib/16777216 "" 8 ms
    row Archive/Descramble/memcpy/16777216 Archive/Descramble/memcpy/16777216 "" 2 ms
    row Archive/DescrambleInPlace/vulib/65536 Archive/DescrambleInPlace/vulib/65536 "" 10 us
    # The case between operation and implementation.
    row Compress/Decode/binary/vulib Compress/Decode/binary/vulib "" 4 ms
    row Compress/Decode/binary/zlib Compress/Decode/binary/zlib "" 6 ms
    row Compress/Decode/binary/vulib-bounded Compress/Decode/binary/vulib-bounded "" 5 ms
    row Files/SmallReadsSync/vulib Files/SmallReadsSync/vulib "" 3 ms
    row Files/SmallReadsSync/stdio Files/SmallReadsSync/stdio "" 6 ms
    row Async/Queue1000/vulib/real_time Async/Queue1000/vulib/real_time "" 50 us
    row Async/Queue1000/std_thread/real_time Async/Queue1000/std_thread/real_time "" 25 us
    row Files/OpenOtherCase/vulib Files/OpenOtherCase/vulib "" 1 ms
    row Files/OpenOtherCase/stdio Files/OpenOtherCase/stdio "" 1 ms "open failed"
    echo '{"name": "Core/Microseconds/vulib", "real_time": 10, "time_unit": "ns"},'
    echo '{"name": "Core/Microseconds/clock_gettime", "real_time": 30, "time_unit": "ns"}'
    echo ']}'
} >"$work/report.json"

python3 "$root/scripts/bench-ratios.py" "$work/report.json" >"$work/table.txt"

failures=0
# expect OPERATION TEXT: the operation's line holds TEXT.
expect() {
    if ! grep -E "^$1 " "$work/table.txt" | grep -qF -- "$2"; then
        echo "FAIL: no line '$1' with '$2'" >&2
        failures=$((failures + 1))
    fi
}
expect Memory/AllocFreeMixed4T/threads:4 "glibc  2.00x "
expect Memory/AllocFreeMixed4T/threads:4 "mimalloc  0.50x<"
expect Memory/AllocFreeMixed4T/threads:4 "vulib      200.0 us"
expect Memory/AllocFreeMixed1T "glibc  3.00x "
expect Archive/Descramble/65536 "memcpy  0.25x<"
expect Archive/Descramble/16777216 "memcpy  0.25x<"
expect Files/SmallReadsSync "stdio  2.00x "
expect Compress/Decode/binary "zlib  1.50x "
expect Compress/Decode/binary "vulib-bounded  1.25x "
expect Async/Queue1000 "std_thread  0.50x<"
expect Core/Microseconds "clock_gettime  3.00x "
if ! grep -qF "lowest ratio: 0.50x" "$work/table.txt"; then
    echo "FAIL: lowest ratio not 0.50x" >&2
    failures=$((failures + 1))
fi
# Failed rows leave their operation without a pair; a vulib row alone is listed as such.
if grep -qE "^Files/OpenOtherCase " "$work/table.txt"; then
    echo "FAIL: a failed row was paired" >&2
    failures=$((failures + 1))
fi
unpaired=$(grep "^without a pair:" "$work/table.txt" || true)
for operation in "Archive/DescrambleInPlace/65536 (vulib)" "Files/OpenOtherCase (vulib)"; do
    if [[ "$unpaired" != *"$operation"* ]]; then
        echo "FAIL: '$operation' not listed without a pair" >&2
        failures=$((failures + 1))
    fi
done
if ((failures)); then
    cat "$work/table.txt" >&2
    exit 1
fi
echo "bench-ratios: all checks passed"
