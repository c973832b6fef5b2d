#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads benchmark output on standard input and prints each BENCH line whose figure missed its
target, one a line: a figure named "speedup" is to be at least its target, every other figure at
most. A BENCH line that cannot be read is a miss too, so that a broken benchmark is not a pass.
Exits 1 when anything missed, 0 otherwise."""

import re
import sys

LINE = re.compile(r"^BENCH (\S+) (\S+)=(\S+) target=(\S+)\s*$")


def main():
    misses = []
    for raw in sys.stdin:
        if not raw.startswith("BENCH "):
            continue
        match = LINE.match(raw)
        if match is None:
            misses.append(f"{raw.strip()}  (not readable)")
            continue
        name, figure, value, target = match.groups()
        try:
            value_number = float(value)
            target_number = float(target)
        except ValueError:
            misses.append(f"{raw.strip()}  (not a number)")
            continue
        at_least = figure == "speedup"
        met = value_number >= target_number if at_least else value_number <= target_number
        if value_number != value_number:  # NaN
            met = False
        if not met:
            sense = "at least" if at_least else "at most"
            misses.append(f"{name} {figure}={value} ({sense} {target})")
    for miss in misses:
        print(miss)
    return 1 if misses else 0


if __name__ == "__main__":
    sys.exit(main())
