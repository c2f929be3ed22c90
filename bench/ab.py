#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Interleaved A/B of two tabrel_run programs (or one program under two
environments), each run a fresh process doing the work once.

  python3 bench/ab.py --a build/old/bench/tabrel_run --b build/new/bench/tabrel_run
  python3 bench/ab.py --a build/bench/bench/tabrel_run --b-env TABREL_IMPLEMENTATION=sse2

--b defaults to --a, so that two environments of one program can be
compared. Rounds alternate the order (A B, then B A) so that neither side
always runs right after the other. For every dataset and mode it prints the
median seconds of each side, their spread (min-max and interquartile range),
the ratio of the medians B/A, and a verdict: a side wins only when the
medians differ by more than the larger of the two interquartile ranges.
Needs the datasets of gen_data.py (default bench/data).
"""
import argparse
import os
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATASETS = ("numeric", "text", "short", "wide")
MODES = ("parse-file", "parse", "write")


def env_of(pairs):
    env = dict(os.environ)
    for pair in pairs or []:
        key, value = pair.split("=", 1)
        env[key] = value
    return env


def run_once(program, env, mode, path, out):
    command = [program, mode, path] + ([out] if mode == "write" else []) + ["1"]
    text = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True, env=env).stdout
    values = dict(item.split("=") for item in text.split())
    return float(values["seconds"])


def quartiles(values):
    ordered = sorted(values)
    if len(ordered) < 4:
        return ordered[0], ordered[-1]
    q = statistics.quantiles(ordered, n=4)
    return q[0], q[2]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--a", required=True, help="tabrel_run program of side A")
    parser.add_argument("--b", help="tabrel_run program of side B (default: the same as A)")
    parser.add_argument("--a-env", action="append", help="KEY=VALUE added to side A's environment")
    parser.add_argument("--b-env", action="append", help="KEY=VALUE added to side B's environment")
    parser.add_argument("--runs", type=int, default=9, help="processes per side, dataset and mode (default 9)")
    parser.add_argument("--datasets", default=",".join(DATASETS))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--data-dir", default=os.path.join(ROOT, "bench", "data"))
    parser.add_argument("--out-dir", default="/dev/shm" if os.access("/dev/shm", os.W_OK) else None)
    args = parser.parse_args()
    sides = [(args.a, env_of(args.a_env)), (args.b or args.a, env_of(args.b_env))]
    out_dir = args.out_dir or args.data_dir
    os.makedirs(out_dir, exist_ok=True)
    out = os.path.join(out_dir, "tabrel-ab-%d.written" % os.getpid())
    datasets = args.datasets.split(",")
    modes = args.modes.split(",")

    times = {(d, m): ([], []) for d in datasets for m in modes}
    for round_number in range(args.runs):
        order = (0, 1) if round_number % 2 == 0 else (1, 0)
        for dataset in datasets:
            path = os.path.join(args.data_dir, dataset + ".csv")
            for mode in modes:
                for side in order:
                    program, env = sides[side]
                    times[(dataset, mode)][side].append(run_once(program, env, mode, path, out))
    if os.path.exists(out):
        os.remove(out)

    print("A: %s %s" % (args.a, " ".join(args.a_env or [])))
    print("B: %s %s" % (args.b or args.a, " ".join(args.b_env or [])))
    print("%d runs per side, interleaved; %d cores\n" % (args.runs, os.cpu_count()))
    print("| dataset | mode | A median s | A min-max | A IQR | B median s | B min-max | B IQR | B/A | verdict |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for dataset in datasets:
        for mode in modes:
            a, b = times[(dataset, mode)]
            ma, mb = statistics.median(a), statistics.median(b)
            qa, qb = quartiles(a), quartiles(b)
            spread = max(qa[1] - qa[0], qb[1] - qb[0])
            verdict = "tie"
            if abs(ma - mb) > spread:
                verdict = "A faster" if ma < mb else "B faster"
            print("| %s | %s | %.4f | %.4f-%.4f | %.4f | %.4f | %.4f-%.4f | %.4f | %.3f | %s |" % (
                dataset, mode, ma, min(a), max(a), qa[1] - qa[0], mb, min(b), max(b), qb[1] - qb[0], mb / ma,
                verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main())
