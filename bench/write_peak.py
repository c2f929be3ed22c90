#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The memory Tabrel::write(path, NumberTable, sep) adds at its peak, against
the size of the file it writes, on tables from 1 x 1 to 10^6 x 10, one row of
10^6 values, and short rows: 4 x 10^6 rows of one value and of two, and 10^7
empty rows; with --b, an interleaved A/B of two numbers_run programs
(two builds of tabrel), their peaks and times side by side.

  python3 bench/write_peak.py --a build/bench/bench/numbers_run
  python3 bench/write_peak.py --a build/old/bench/numbers_run --b build/new/bench/numbers_run --runs 5

Every run is a fresh process (numbers_run) that builds the table, resets its
peak resident size and writes the table once; the peak added is VmHWM less
the resident size before the call. A side's figures are the medians of its
runs. The aim: peak added at most 1.1 x the file's size + 8 MiB.
"""
import argparse
import os
import statistics
import subprocess
import sys

SHAPES = ((1, 1), (10, 10), (1000, 10), (100000, 10), (1000000, 1), (1000000, 10), (1, 1000000), (4000000, 1),
          (4000000, 2), (10000000, 0))
MIB = 1 << 20


def run_once(program, rows, columns, out):
    text = subprocess.run([program, str(rows), str(columns), out], check=True, stdout=subprocess.PIPE,
                          text=True).stdout
    values = dict(item.split("=") for item in text.split())
    return int(values["bytes"]), int(values["peak_added"]), float(values["seconds"])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--a", required=True, help="numbers_run program of side A")
    parser.add_argument("--b", help="numbers_run program of side B, for an A/B")
    parser.add_argument("--runs", type=int, default=3, help="processes per side and shape (default 3)")
    parser.add_argument("--shapes", help="ROWSxVALUES,... (default: all of the table above)")
    parser.add_argument("--out-dir", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else "/tmp")
    args = parser.parse_args()
    shapes = SHAPES
    if args.shapes:
        shapes = tuple(tuple(int(n) for n in shape.split("x")) for shape in args.shapes.split(","))
    sides = [args.a] + ([args.b] if args.b else [])
    out = os.path.join(args.out_dir, "tabrel-write-peak-%d.csv" % os.getpid())
    results = {shape: [[] for _ in sides] for shape in shapes}
    for round_number in range(args.runs):
        order = list(range(len(sides)))
        if round_number % 2 == 1:
            order.reverse()
        for shape in shapes:
            for side in order:
                results[shape][side].append(run_once(sides[side], shape[0], shape[1], out))
    if os.path.exists(out):
        os.remove(out)

    for i, program in enumerate(sides):
        print("%s: %s" % ("AB"[i], program))
    print("%d runs per side, interleaved; medians; %d cores\n" % (args.runs, os.cpu_count()))
    header = "| rows x values | file MiB |"
    rule = "|---|---:|"
    for name in "AB"[:len(sides)]:
        header += " %s peak added MiB | %s peak / (1.1 x file + 8 MiB) | %s s | %s min-max s |" % (name, name, name, name)
        rule += "---:|---:|---:|---:|"
    if len(sides) == 2:
        header += " B/A time |"
        rule += "---:|"
    print(header)
    print(rule)
    for shape in shapes:
        line = "| %d x %d |" % shape
        medians = []
        for side_runs in results[shape]:
            size = side_runs[0][0]
            peak = statistics.median(r[1] for r in side_runs)
            seconds = statistics.median(r[2] for r in side_runs)
            spread = "%.4f-%.4f" % (min(r[2] for r in side_runs), max(r[2] for r in side_runs))
            medians.append((size, peak, seconds, spread))
        line += " %.2f |" % (medians[0][0] / MIB)
        for size, peak, seconds, spread in medians:
            line += " %.1f | %.2f | %.4f | %s |" % (peak / MIB, peak / (1.1 * size + 8 * MIB), seconds, spread)
        if len(sides) == 2:
            line += " %.3f |" % (medians[1][2] / medians[0][2])
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
