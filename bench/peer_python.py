#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Python's csv module building the same table: a list of rows, each a list
of its fields.   peer_python.py FILE REPS"""
import csv
import sys
import time


def main():
    path, repetitions = sys.argv[1], int(sys.argv[2])
    best, rows, fields = float("inf"), 0, 0
    for _ in range(repetitions):
        # Building and dropping the table are timed, counting it is not.
        start = time.perf_counter()
        with open(path, newline="", encoding="latin-1") as f:
            table = list(csv.reader(f, delimiter=","))
        built = time.perf_counter() - start
        rows, fields = len(table), sum(len(r) for r in table)
        counted = time.perf_counter()
        del table
        best = min(best, built + time.perf_counter() - counted)
    print("rows=%d fields=%d seconds=%.6f" % (rows, fields, best))


if __name__ == "__main__":
    main()
