#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times tabrel's parseFromFile and parse with TABREL_THREADS set to 1, 2, 4,
8 and 0 (every CPU), with glibc malloc's defaults and with
MALLOC_TOP_PAD_=67108864, on the datasets of bench/compare.py; prints one
markdown table per dataset, every figure from this one run.

  python3 bench/threads.py [--reps 5] [--datasets numeric,text,short,wide]
  python3 bench/threads.py --before-build-dir /path/to/old/build/bench

With --before-build-dir, every configuration also runs with that build's
tabrel_run, interleaved with this one's in the same rounds, and each row
of this build gives its time over the other's ("vs before").

Every configuration runs once per round, in a new process, the rounds
interleaved so that a noisy moment of the machine falls on all alike; the
fastest run counts, and the spread (slowest over fastest) of the
one-thread default shows the noise. Times are in-process load times: the
table built and destroyed (tabrel_run); "destroy" is the part spent
destroying it. Peak RSS is the whole process's (GNU time).
"""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
MIB = 1024.0 * 1024.0
TOP_PAD = {"MALLOC_TOP_PAD_": "67108864"}


def run_once(command, env):
    with tempfile.NamedTemporaryFile("r") as rss:
        out = subprocess.run(["/usr/bin/time", "-f", "%M %e", "-o", rss.name] + command, check=True,
                             stdout=subprocess.PIPE, text=True, env=env).stdout
        peak, elapsed = rss.read().split()[-2:]
    values = dict(item.split("=") for item in out.split())
    return float(values["seconds"]), float(values.get("destroy_seconds", 0)), int(peak) * 1024, float(elapsed), \
        values["rows"]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--data-dir", default=os.path.join(BENCH, "data"))
    parser.add_argument("--datasets", default="numeric,text,short,wide")
    parser.add_argument("--modes", default="parse-file,parse")
    parser.add_argument("--before-build-dir", help="another build whose tabrel_run runs interleaved with this one's")
    args = parser.parse_args()
    tools = [os.path.join(args.build_dir, "bench", "tabrel_run")]
    if args.before_build_dir:
        tools.insert(0, os.path.join(args.before_build_dir, "bench", "tabrel_run"))
    labels = ["before", "after"] if len(tools) == 2 else [""]
    cpus = len(os.sched_getaffinity(0))
    counts = [c for c in (1, 2, 4, 8) if c < cpus] + [0]
    base = {k: v for k, v in os.environ.items() if k not in ("TABREL_THREADS", "MALLOC_TOP_PAD_")}
    print("%d CPUs; best of %d interleaved rounds, each run a process of its own\n" % (cpus, args.reps))
    for name in args.datasets.split(","):
        path = os.path.join(args.data_dir, name + ".csv")
        configs = []
        for mode in args.modes.split(","):
            for pad in (False, True):
                for tool in range(len(tools)):
                    configs.append((mode, "unset", pad, tool))
            for count in counts:
                for pad in (False, True):
                    for tool in range(len(tools)):
                        configs.append((mode, str(count), pad, tool))
        results = {c: [] for c in configs}
        for _ in range(args.reps):
            for config in configs:
                mode, threads, pad, tool = config
                env = dict(base)
                if threads != "unset":
                    env["TABREL_THREADS"] = threads
                if pad:
                    env.update(TOP_PAD)
                results[config].append(run_once([tools[tool], mode, path, "1"], env))
        rows = {r[4] for runs in results.values() for r in runs}
        if len(rows) != 1:
            print("ROW COUNTS DIFFER: %s" % rows)
            return 1
        print("### %s (%.0f MB)\n" % (name, os.path.getsize(path) / 1e6))
        two = len(tools) == 2
        print("| call | %sTABREL_THREADS | malloc | load s | vs one thread |%s destroy s | process s | peak RSS MiB |"
              % ("build | " if two else "", " vs before |" if two else ""))
        print("|---|%s---|---|---:|---:|%s---:|---:|---:|" % ("---|" if two else "", "---:|" if two else ""))
        for mode in args.modes.split(","):
            for config in [c for c in configs if c[0] == mode]:
                runs = results[config]
                best = min(runs, key=lambda r: r[0])
                base_runs = [r[0] for r in results[(mode, "unset", False, config[3])]]
                baseline = min(base_runs)
                label = "%s (spread %.2f)" % (config[1], max(runs, key=lambda r: r[0])[0] / best[0]) \
                    if config[1] == "unset" else (config[1] + " (all)" if config[1] == "0" else config[1])
                versus = ""
                if two:
                    before = min(r[0] for r in results[config[:3] + (0,)])
                    versus = " %s |" % ("" if config[3] == 0 else "%.2fx" % (best[0] / before))
                print("| %s | %s%s | %s | %.3f | %.2fx |%s %.3f | %.2f | %.0f |" % (
                    "parseFromFile" if mode == "parse-file" else "parse", (labels[config[3]] + " | ") if two else "",
                    label, "top pad 64 MiB" if config[2] else "defaults", best[0], baseline / best[0], versus,
                    best[1], min(r[3] for r in runs), max(r[2] for r in runs) / MIB))
        print()
        sys.stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
