#!/usr/bin/env python3
"""Prints, for every Area/Operation of a Google Benchmark JSON report, how fast the library is
against each rival measured beside it: rival time / vulib time, so above 1 means faster.

    Bench/BenchMemImg --benchmark_format=json --benchmark_out=memimg.json
    python3 scripts/bench-ratios.py memimg.json [more.json ...]

With repetitions, the median rows are used. Rows whose implementation is neither "vulib" nor a
rival (a "vulib-..." variant kept for comparison) are listed as rivals too.
"""

import json
import sys
from collections import OrderedDict


def load_rows(paths):
    """(operation, implementation) -> real time in ns, medians preferred over single runs."""
    times = OrderedDict()
    medians = set()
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
            operation, _, implementation = name.rpartition("/")
            if not operation:
                continue
            key = (operation, implementation)
            scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]
            if aggregate == "median":
                medians.add(key)
            elif key in medians:
                continue
            times[key] = row["real_time"] * scale
    return times


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    times = load_rows(argv[1:])
    operations = OrderedDict()
    for (operation, implementation), time in times.items():
        operations.setdefault(operation, OrderedDict())[implementation] = time
    width = max((len(op) for op in operations), default=10)
    slowest = None
    # Interleaved repetitions come in any order: list the operations as the benchmarks name them.
    for operation, implementations in sorted(operations.items()):
        ours = implementations.get("vulib")
        rivals = [(name, time) for name, time in implementations.items() if name != "vulib"]
        if ours is None or not rivals:
            continue
        cells = []
        for name, time in rivals:
            ratio = time / ours
            cells.append(f"{name} {ratio:5.2f}x")
            if name != "memcpy" and not name.startswith("vulib") and (slowest is None or ratio < slowest[0]):
                slowest = (ratio, operation, name)
        print(f"{operation:<{width}}  vulib {ours / 1e3:10.1f} us  " + "  ".join(cells))
    if slowest:
        print(f"\nlowest ratio: {slowest[0]:.2f}x ({slowest[1]} against {slowest[2]})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
