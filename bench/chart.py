#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the read times and peak resident sizes that one run of
bench/compare.py saved (--results) as one SVG chart: a column per dataset,
tabrel on one thread and on every core beside its peers, the machine, its
core count and the date of the run written under it.

  python3 bench/compare.py --reps 7 --results docs/performance.json
  python3 bench/chart.py docs/performance.json docs/performance.svg

Needs matplotlib (Debian's python3-matplotlib, from `scripts/install-deps
bench`); when the interpreter that runs this script cannot import it and
/usr/bin/python3 can, the script runs again under that one. Every figure
drawn is one of the file: nothing is measured here, so the chart can be
drawn again from the committed file.
"""
import argparse
import json
import os
import sys

try:
    import matplotlib
except ImportError:
    SYSTEM = "/usr/bin/python3"
    if os.path.exists(SYSTEM) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM) \
            and not os.environ.get("TABREL_CHART_REEXEC"):
        os.environ["TABREL_CHART_REEXEC"] = "1"
        os.execv(SYSTEM, [SYSTEM] + sys.argv)
    sys.exit("chart.py: matplotlib is not importable by %s; install python3-matplotlib "
             "(scripts/install-deps bench)" % sys.executable)

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (after the backend is chosen)
import matplotlib.ticker  # noqa: E402

MIB = 1024.0 * 1024.0
# The bars of a panel, top to bottom: compare.py's label of a read, the
# chart's, and whether it runs on every core. A read the run does not hold
# (a peer not installed) is left out.
BARS = (
    ("tabrel parseFromFile", "tabrel", False),
    ("tabrel parseFromFile, TABREL_THREADS=0", "tabrel, TABREL_THREADS=0", True),
    ("tabrel parseFromFile, TABREL_THREADS=0, MALLOC_TOP_PAD_=64 MiB", "tabrel, TABREL_THREADS=0,\nMALLOC_TOP_PAD_=64 MiB",
     True),
    ("libcsv", "libcsv", False),
    ("fast-cpp-csv-parser", "fast-cpp-csv-parser", False),
    ("Rust csv", "Rust csv", False),
    ("Python csv", "Python csv", False),
    ("DuckDB", "DuckDB", True),
    ("Polars", "Polars", True),
)
FLOOR = "floor: read file + construct table"
TABREL = "tabrel parseFromFile"
COLOURS = {("tabrel", False): "#1f5f9f", ("tabrel", True): "#6fa8dc", ("peer", False): "#7f7f7f",
           ("peer", True): "#c8c8c8"}


def bars(dataset):
    reads = {p["label"]: p for p in dataset["programs"] if p["section"] == "read"}
    return [(reads[key], label, threaded) for key, label, threaded in BARS if key in reads], reads.get(FLOOR)


def panel(axis, dataset, value, unit, reference, ratio_to, digits):
    """One dataset's bars of `value` (a program's figure, or None), each
    labelled with the figure and its ratio to `ratio_to`, and a dashed line
    at `reference`."""
    chosen, _ = bars(dataset)
    top = max([value(p) for p, _, _ in chosen if value(p) is not None] + [reference or 0])
    for row, (program, label, threaded) in enumerate(chosen):
        figure = value(program)
        if figure is None:
            axis.text(top * 0.01, row, program.get("note", "no figure"), va="center", fontsize=7, style="italic")
            continue
        colour = COLOURS[("tabrel" if label.startswith("tabrel") else "peer", threaded)]
        axis.barh(row, figure, color=colour, height=0.72)
        text = ("%." + str(digits) + "f %s") % (figure, unit)
        if ratio_to:
            text += "  %.2fx" % (figure / ratio_to)
        axis.text(figure + top * 0.01, row, text, va="center", fontsize=7)
    if reference:
        axis.axvline(reference, color="#b03030", linestyle="--", linewidth=0.9)
    axis.set_ylim(len(chosen) - 0.4, -0.6)
    axis.set_xlim(0, top * 1.42)
    axis.set_yticks(range(len(chosen)))
    axis.set_yticklabels([label for _, label, _ in chosen], fontsize=7.5)
    axis.tick_params(axis="x", labelsize=7)
    axis.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(nbins=4))
    for side in ("top", "right"):
        axis.spines[side].set_visible(False)


def draw(results, out):
    matplotlib.rcParams.update({"svg.fonttype": "none", "svg.hashsalt": "tabrel", "font.family": "DejaVu Sans"})
    datasets = results["datasets"]
    figure, axes = plt.subplots(2, len(datasets), figsize=(3.6 * len(datasets), 8.2), squeeze=False)
    for column, dataset in enumerate(datasets):
        chosen, floor = bars(dataset)
        tabrel = next((p for p, _, _ in chosen if p["label"] == TABREL), {})
        time_axis, memory_axis = axes[0][column], axes[1][column]
        panel(time_axis, dataset, lambda p: p.get("seconds"), "s", floor and floor.get("seconds"),
              tabrel.get("seconds"), 3)
        time_axis.set_title("%s: %.0f MB\n%s rows, %s fields" % (
            dataset["name"], dataset["bytes"] / 1e6, "{:,}".format(dataset["rows"]),
            "{:,}".format(dataset["fields"])), fontsize=8.5, loc="left")
        time_axis.set_xlabel("read time, s (and over tabrel's on one thread)", fontsize=7.5)
        table = dataset["table_bytes"] / MIB
        panel(memory_axis, dataset, lambda p: p["peak_bytes"] / MIB if "peak_bytes" in p else None, "MiB",
              table, table, 0)
        memory_axis.set_xlabel("peak resident size, MiB (and over the table's own size)", fontsize=7.5)
        if column:
            for axis in (time_axis, memory_axis):
                axis.set_yticklabels([])
    box = results["machine"]
    runs = sorted({p.get("runs", results["reps"]) for d in datasets for p in d["programs"] if "seconds" in p})
    figure.suptitle("Reading a file into a table of strings: tabrel %s against its peers, on %s, %d cores, %s"
                    % (results["tabrel"], box["processor"], box["cores"], results["date"]),
                    x=0.01, ha="left", fontsize=12)
    figure.text(0.01, 0.945, "Dark bars read on one thread, light bars on every core; shorter is better. Times are "
                "the programs' own, in the process. tabrel and the one-thread peers build the same table of strings, "
                "DuckDB and Polars column tables of their own.\nDashed lines: in time, the floor (the file read and the "
                "same table constructed from boundaries known in advance); in memory, the table's own size.",
                fontsize=8, va="top")
    figure.text(0.01, 0.012, "One run of `%s` (commit %s) on %s, side by side: each program once a round, in "
                "%d rounds, each run a process of its own; the fastest run counts (%s). %s, %d cores, %d GiB, "
                "Linux %s, %s; a machine shared with other work, where a time moves by 10-30%% from one run "
                "to the next: compare bars within a panel." % (
                    results["command"], results["commit"], results["date"], results["reps"],
                    "Python csv: one run" if 1 in runs else "of %d" % results["reps"], box["processor"],
                    box["cores"], box["memory_gib"], box["kernel"], box["compiler"]),
                fontsize=7, wrap=True, va="bottom")
    figure.tight_layout(rect=(0, 0.05, 1, 0.915), h_pad=2.0, w_pad=0.6)
    figure.savefig(out, metadata={"Date": None})
    plt.close(figure)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("results", help="the JSON file of bench/compare.py --results")
    parser.add_argument("svg", nargs="?", help="the chart to write (default: the results' name with .svg)")
    args = parser.parse_args()
    with open(args.results) as f:
        results = json.load(f)
    out = args.svg or os.path.splitext(args.results)[0] + ".svg"
    draw(results, out)
    print("chart.py: %s (%d bytes)" % (out, os.path.getsize(out)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
