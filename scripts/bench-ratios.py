#!/usr/bin/env python3
"""Prints, for every Area/Operation of a Google Benchmark JSON report, how fast the library is
against each rival measured beside it: rival time / vulib time, so above 1 means faster. Ratios
below 1 are marked with "<".

    Bench/BenchMemImg --benchmark_format=json --benchmark_out=memimg.json
    python3 scripts/bench-ratios.py memimg.json [more.json ...]

Names are Area/Operation/Implementation, or Area/Operation/Case/Implementation, followed by
whatever Google Benchmark appends: arguments ("/4096", "/size:4096"), "/threads:N", "/real_time"
and the like. Arguments and thread counts belong to the operation (a 64 KiB run pairs with a
64 KiB run); the timing kind does not. With repetitions, the median rows are used. Rows whose
implementation is neither "vulib" nor a rival (a "vulib-..." variant kept for comparison) are
listed as rivals too. Rows left without a pair are listed at the end.
"""

import json
import re
import sys
from collections import OrderedDict

# Appended by Google Benchmark for how a run was timed or repeated: never part of a pair's key.
RUN_SETTINGS = re.compile(
    r"^(real_time|manual_time|process_time|min_time:.*|min_warmup_time:.*|iterations:\d+|repeats:\d+)$"
)
# Appended by Google Benchmark after the implementation: arguments, named or not, and threads.
PARAMETERS = re.compile(r"^(threads:\d+|-?\d+|[A-Za-z_]\w*:-?\d+)$")
# References that are not rivals: they get a ratio but never count as the lowest one.
REFERENCES = ("memcpy",)


def split_name(name):
    """(operation, implementation) of a benchmark name, or None when it has fewer than three parts.

    The implementation is the last part the benchmark wrote; the operation keeps the arguments
    and thread count: "Memory/Mixed/vulib/real_time/threads:4" gives
    ("Memory/Mixed/threads:4", "vulib").
    """
    parts = [part for part in name.split("/") if not RUN_SETTINGS.match(part)]
    parameters = []
    while parts and PARAMETERS.match(parts[-1]):
        parameters.insert(0, parts.pop())
    if len(parts) < 3:
        return None
    return "/".join(parts[:-1] + parameters), parts[-1]


def load_rows(paths):
    """(operation, implementation) -> real time in ns, medians preferred over single runs."""
    times = OrderedDict()
    medians = set()
    unnamed = []
    for path in paths:
        with open(path, encoding="utf-8") as report:
            data = json.load(report)
        for row in data.get("benchmarks", []):
            if row.get("error_occurred"):
                continue
            aggregate = row.get("aggregate_name")
            if aggregate not in (None, "median"):
                continue
            name = row.get("run_name", row["name"])
            key = split_name(name)
            if key is None:
                unnamed.append(name)
                continue
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]
            if aggregate == "median":
                medians.add(key)
            elif key in medians:
                continue
            times[key] = row["real_time"] * scale
    return times, unnamed


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    times, unnamed = load_rows(argv[1:])
    operations = OrderedDict()
    for (operation, implementation), time in times.items():
        operations.setdefault(operation, OrderedDict())[implementation] = time
    width = max((len(op) for op in operations), default=10)
    slowest = None
    unpaired = []
    # Interleaved repetitions come in any order: list the operations as the benchmarks name them.
    for operation, implementations in sorted(operations.items()):
        ours = implementations.get("vulib")
        rivals = sorted((name, time) for name, time in implementations.items() if name != "vulib")
        if ours is None or not rivals:
            unpaired.extend(f"{operation} ({name})" for name in implementations)
            continue
        cells = []
        for name, time in rivals:
            ratio = time / ours
            mark = "<" if ratio < 1 else " "
            cells.append(f"{name} {ratio:5.2f}x{mark}")
            if name not in REFERENCES and not name.startswith("vulib") and (slowest is None or ratio < slowest[0]):
                slowest = (ratio, operation, name)
        print(f"{operation:<{width}}  vulib {ours / 1e3:10.1f} us  " + "  ".join(cells))
    if slowest:
        print(f"\nlowest ratio: {slowest[0]:.2f}x ({slowest[1]} against {slowest[2]})")
    if unpaired or unnamed:
        print("\nwithout a pair: " + ", ".join(unpaired + unnamed))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
