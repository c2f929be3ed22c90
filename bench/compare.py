#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Builds tabrel, its floors and its peers in Release, generates the datasets
and prints one table per dataset, every figure from this one run.

  python3 bench/compare.py            # ~100 MB per dataset
  python3 bench/compare.py --small    # ~1 MB per dataset, a quick check
  python3 bench/compare.py --reps 7 --results docs/performance.json
                                      # the figures saved, for bench/chart.py

Needs `scripts/install-deps bench`. Times are the fastest of --reps runs
of --reps processes, each building and destroying the table once ("seconds":
in the process, as each program times itself; "process s": the whole
process, start to exit, as GNU time sees it); peak resident sizes are those
of the whole process (GNU time's maximum resident set size). tabrel runs on
one thread as by default, and with TABREL_THREADS=0 (every CPU), with
glibc's defaults and with MALLOC_TOP_PAD_=67108864; DuckDB and Polars (from
npm, in bench/node) read with every CPU, all columns as strings.
Every program's row and field counts are checked against the generator's
manifest, and every written file against the dataset it came from. With
--results, the run's figures, the machine and the date are also saved as
JSON, from which bench/chart.py draws docs/performance.svg.
"""
import argparse
import datetime
import json
import os
import platform
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
DATASETS = ("numeric", "text", "short", "wide")
FCCP_COLUMNS = {"numeric": "10", "wide": "200"}
FCCP_CANNOT = {"text": "cannot read it: quoted line feeds", "short": "cannot read it: rows of varying width"}
# The widest row of each dataset, for the readers that must be told it, and
# the datasets whose rows differ in width.
COLUMNS = {"numeric": 10, "text": 6, "short": 2, "wide": 200}
RAGGED = {"short"}
NODE_PEERS = (("DuckDB", "duckdb"), ("Polars", "polars"))
THREADS = (("TABREL_THREADS=0", ["TABREL_THREADS=0"]),
           ("TABREL_THREADS=0, MALLOC_TOP_PAD_=64 MiB", ["TABREL_THREADS=0", "MALLOC_TOP_PAD_=67108864"]))
MIB = 1024.0 * 1024.0


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def build(build_dir):
    run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DTABREL_BUILD_BENCHMARKS=ON", "-DTABREL_BUILD_TESTS=OFF", "-DTABREL_BUILD_EXAMPLES=OFF"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", build_dir], stdout=subprocess.DEVNULL)
    rust = None
    cargo = "/usr/bin/cargo" if os.path.exists("/usr/bin/cargo") else shutil.which("cargo")
    if cargo and os.path.isdir("/usr/share/cargo/registry"):
        # Built offline against the crates Debian's librust-csv-dev installs.
        home = os.path.join(build_dir, "cargo-home")
        os.makedirs(home, exist_ok=True)
        with open(os.path.join(home, "config.toml"), "w") as f:
            f.write('[source.crates-io]\nreplace-with = "debian"\n'
                    '[source.debian]\ndirectory = "/usr/share/cargo/registry"\n[net]\noffline = true\n')
        env = dict(os.environ, CARGO_HOME=home)
        run([cargo, "build", "--quiet", "--release", "--offline", "--manifest-path",
             os.path.join(BENCH, "peer_rust", "Cargo.toml"), "--target-dir", os.path.join(build_dir, "rust")], env=env)
        rust = os.path.join(build_dir, "rust", "release", "peer_rust")
    return os.path.join(build_dir, "bench"), rust


def measure(command, processes):
    """Runs one program `processes` times, each doing the work once in a new
    process (so that every run starts from the same cold heap); returns the
    report of the fastest run and the largest peak RSS in bytes."""
    best, peak = None, 0
    for _ in range(processes):
        with tempfile.NamedTemporaryFile("r") as rss:
            out = run(["/usr/bin/time", "-f", "%M %e", "-o", rss.name] + command, stdout=subprocess.PIPE,
                      text=True).stdout
            resident, elapsed = rss.read().split()[-2:]
            peak = max(peak, int(resident) * 1024)
        values = dict(item.split("=") for item in out.split())
        values["process"] = elapsed
        if best is None or float(values["seconds"]) < float(best["seconds"]):
            best = values
    return best, peak


def machine():
    """The processor, core count, memory, kernel and compiler of this run."""
    model = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        memory = int(f.readline().split()[1]) / MIB
    compiler = subprocess.run(["c++", "--version"], stdout=subprocess.PIPE, text=True).stdout.splitlines()[0]
    return {"processor": model, "cores": os.cpu_count(), "memory_gib": round(memory), "kernel": platform.release(),
            "compiler": compiler}


def describe(box):
    return "%s, %d cores, %d GiB, Linux %s, %s" % (box["processor"], box["cores"], box["memory_gib"], box["kernel"],
                                                   box["compiler"])


def version(build_dir):
    """The version the build says of itself (e.g. 1.1.0+dev) and the commit."""
    found = "unknown"
    try:
        with open(os.path.join(build_dir, "include", "tabrel_version.hpp")) as f:
            for line in f:
                if line.startswith("#define TABREL_VERSION_STRING"):
                    found = line.split('"')[1]
    except OSError:
        pass
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True).stdout.strip()
    return found, commit


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--small", action="store_true", help="~1 MB datasets instead of ~100 MB")
    parser.add_argument("--reps", type=int, default=3,
                        help="processes per program, each loading once; the fastest counts (default 3)")
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--data-dir", help="default bench/data, or bench/data/small with --small")
    parser.add_argument("--out-dir", help="where the writers write (default /dev/shm when there, so that no disk "
                        "writeback falls into the timings; else the data directory)")
    parser.add_argument("--results", metavar="JSON",
                        help="also save the run's figures there, for bench/chart.py (e.g. docs/performance.json)")
    args = parser.parse_args()
    started = datetime.datetime.now(datetime.timezone.utc)
    data = args.data_dir or os.path.join(BENCH, "data", "small" if args.small else "")
    data = os.path.normpath(data)
    out_dir = args.out_dir or ("/dev/shm" if os.access("/dev/shm", os.W_OK) else data)

    programs, rust = build(args.build_dir)
    node = shutil.which("node")
    node_peers = node and os.path.isdir(os.path.join(BENCH, "node", "node_modules"))
    run([sys.executable, os.path.join(BENCH, "gen_data.py"), data] + (["--small"] if args.small else []))
    manifest = {}
    with open(os.path.join(data, "manifest.tsv")) as f:
        for line in f:
            if not line.startswith("#"):
                name, rows, fields, size = line.split("\t")
                manifest[name] = (int(rows), int(fields), int(size))
    reps = "1"  # one run per process; measure() starts --reps processes
    tool = lambda name: os.path.join(programs, name)
    failures = []

    box = machine()
    tabrel_version, commit = version(args.build_dir)
    results = {
        "command": " ".join(["python3", "bench/compare.py"] + sys.argv[1:]),
        "date": started.strftime("%Y-%m-%d %H:%M UTC"),
        "machine": box,
        "tabrel": tabrel_version,
        "commit": commit,
        "reps": args.reps,
        "python": platform.python_version(),
        "datasets": [],
    }
    print("Machine: %s\n" % describe(box))
    for name in DATASETS:
        rows, fields, size = manifest[name]
        path = os.path.join(data, name + ".csv")
        written = os.path.join(out_dir, "tabrel-bench-%d-%s.written" % (os.getpid(), name))
        # (section, label, command, floor section or None, note, writes, processes)
        entries = []

        def add(section, label, command, floor=None, writes=False, processes=args.reps):
            entries.append([section, label, command, floor, "", writes, processes])

        add("read", "floor: read file + construct table", [tool("floor_run"), "read", path, reps])
        add("read", "tabrel parseFromFile", [tool("tabrel_run"), "parse-file", path, reps], "read")
        for label, env in THREADS:
            add("read", "tabrel parseFromFile, " + label, ["env"] + env + [tool("tabrel_run"), "parse-file", path, reps],
                "read")
        if node_peers:
            for label, engine in NODE_PEERS:
                add("read", label, [node, os.path.join(BENCH, "peer_node.js"), engine, path, reps, str(COLUMNS[name])]
                    + (["ragged"] if name in RAGGED else []), "read")
        if os.path.exists(tool("peer_libcsv")):
            add("read", "libcsv", [tool("peer_libcsv"), path, reps], "read")
        if os.path.exists(tool("peer_fccp")):
            if name in FCCP_COLUMNS:
                add("read", "fast-cpp-csv-parser", [tool("peer_fccp"), path, FCCP_COLUMNS[name], reps], "read")
            else:
                add("read", "fast-cpp-csv-parser", None, "read")
                entries[-1][4] = FCCP_CANNOT[name]
        if rust:
            add("read", "Rust csv", [rust, path, reps], "read")
        add("read", "Python csv", [sys.executable, os.path.join(BENCH, "peer_python.py"), path, "1"], "read",
            processes=1)
        add("parse", "floor: construct table", [tool("floor_run"), "construct", path, reps])
        add("parse", "tabrel parse (text in memory)", [tool("tabrel_run"), "parse", path, reps], "parse")
        for label, env in THREADS:
            add("parse", "tabrel parse, " + label, ["env"] + env + [tool("tabrel_run"), "parse", path, reps], "parse")
        add("write", "floor: one write(2) per row", [tool("floor_run"), "write-rows", path, written, reps],
            writes=True)
        add("write", "tabrel write", [tool("tabrel_run"), "write", path, written, reps], "write", writes=True)
        add("write", "the floor, also reading the table's memory",
            [tool("floor_run"), "write-rows-reading-table", path, written, reps], "write", writes=True)
        add("write", "one buffered write of the same bytes", [tool("floor_run"), "write-once", path, written, reps],
            "write", writes=True)

        # Rounds: each program once per round, so that a noisy moment of the
        # machine falls on all of them alike; the fastest run of each counts.
        best = [None] * len(entries)
        peaks = [0] * len(entries)
        for round_number in range(args.reps):
            for i, (section, label, command, floor, note, writes, processes) in enumerate(entries):
                if command is None or round_number >= processes or note:
                    continue
                try:
                    values, peak = measure(command, 1)
                except subprocess.CalledProcessError as error:
                    entries[i][4] = "failed (exit %d)" % error.returncode
                    failures.append("%s: %s failed" % (name, label))
                    continue
                peaks[i] = max(peaks[i], peak)
                if label in dict(NODE_PEERS) and int(values["rows"]) == rows and int(values["fields"]) < fields:
                    values["note"] = "%s fields: empty ones read as nulls" % values["fields"]
                elif int(values["rows"]) != rows or int(values["fields"]) != fields:
                    entries[i][4] = "WRONG COUNTS: %s rows, %s fields" % (values["rows"], values["fields"])
                    failures.append("%s: %s %s" % (name, label, entries[i][4]))
                if writes:
                    with open(written, "rb") as a, open(path, "rb") as b:
                        if a.read() != b.read():
                            entries[i][4] = "WRONG BYTES written"
                            failures.append("%s: %s %s" % (name, label, entries[i][4]))
                if best[i] is None or float(values["seconds"]) < float(best[i]["seconds"]):
                    best[i] = values
        if os.path.exists(written):
            os.remove(written)

        table_bytes = max(int(b.get("table_bytes", 0)) for b in best if b)
        floors = {e[0]: float(b["seconds"]) for e, b in zip(entries, best) if e[3] is None and b}
        print("### %s: %.1f MB, %d rows, %d fields; the table's own size %.1f MiB\n"
              % (name, size / 1e6, rows, fields, table_bytes / MIB))
        print("| program | seconds | vs floor | MB/s | process s | peak RSS MiB | RSS / table |")
        print("|---|---:|---:|---:|---:|---:|---:|")
        saved = {"name": name, "bytes": size, "rows": rows, "fields": fields, "table_bytes": table_bytes,
                 "programs": []}
        results["datasets"].append(saved)
        for (section, label, command, floor, note, writes, processes), values, peak in zip(entries, best, peaks):
            program = {"section": section, "label": label, "is_floor": floor is None}
            saved["programs"].append(program)
            if values is None:
                program["note"] = note
                print("| %s | %s | | | | | |" % (label, note))
                continue
            program.update({"seconds": float(values["seconds"]), "process_seconds": float(values["process"]),
                            "peak_bytes": peak, "runs": processes})
            if note or values.get("note"):
                program["note"] = note or values["note"]
            seconds = float(values["seconds"])
            ratio = "%.2fx" % (seconds / floors[floor]) if floor and floors.get(floor) else "1.00x"
            rss_ratio = "%.2f" % (peak / table_bytes) if table_bytes and section != "write" else ""
            note = note or values.get("note", "")
            print("| %s | %.3f | %s | %.0f | %s | %.1f | %s |%s" % (
                label, seconds, ratio, size / 1e6 / seconds, values["process"], peak / MIB, rss_ratio,
                " " + note if note else ""))
        print()

    bench = json.loads(run([tool("tabrel_bench"), "--benchmark_filter=BM_(AppendNumber|ToString)$",
                            "--benchmark_format=json", "--benchmark_repetitions=3",
                            "--benchmark_report_aggregates_only=true"],
                           stdout=subprocess.PIPE, text=True, env=dict(os.environ, TABREL_BENCH_DATA=data)).stdout)
    medians = {b["run_name"]: b["real_time"] for b in bench["benchmarks"] if b.get("aggregate_name") == "median"}
    if "BM_AppendNumber" in medians and "BM_ToString" in medians:
        print("### numbers: 100,000 doubles rendered, same bytes as std::to_string (checked)\n")
        print("| renderer | ms per 100,000 | speed-up |")
        print("|---|---:|---:|")
        print("| std::to_string | %.2f | 1.00x |" % medians["BM_ToString"])
        print("| tabrel appendNumber | %.2f | %.2fx |" % (
            medians["BM_AppendNumber"], medians["BM_ToString"] / medians["BM_AppendNumber"]))
        print()
    else:
        failures.append("number benchmark: %s" % [b.get("error_message") for b in bench["benchmarks"]])

    if failures:
        print("FAILURES:\n  " + "\n  ".join(failures))
        return 1
    if args.results:
        with open(args.results, "w") as f:
            json.dump(results, f, indent=1)
            f.write("\n")
        print("Figures saved in %s; draw them with: python3 bench/chart.py %s" % (args.results, args.results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
