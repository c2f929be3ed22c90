#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the four benchmark datasets, deterministically, into one directory.

Every file is in the form Tabrel::write gives back (a field is quoted exactly
when it holds a comma, vertical bar, carriage return, line feed or double
quote; every line ends with a line feed), so writing the loaded table must
reproduce the file byte for byte. manifest.tsv lists name, rows, fields and
bytes of each file; the benchmarks check their row counts against it.

  numeric  10 short numeric-like fields per row
  text     6 long text fields, about a third quoted (commas, doubled quotes,
           some line feeds)
  short    rows of 1 or 2 very short fields
  wide     200 short fields per row
"""
import argparse
import os
import random

DATASETS = ("numeric", "text", "short", "wide")
SPECIAL = set(',|\r\n"')
WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua enim ad minim veniam quis nostrud "
         "exercitation ullamco laboris nisi aliquip ex ea commodo consequat").split()


def encode(field):
    if any(c in SPECIAL for c in field):
        return '"' + field.replace('"', '""') + '"'
    return field


def numeric_field(rng):
    kind = rng.randrange(4)
    if kind == 0:
        return str(rng.randrange(1_000_000))
    if kind == 1:
        return "%.3f" % (rng.uniform(-1000, 1000))
    if kind == 2:
        return str(rng.randrange(-100, 100))
    return "%.6f" % rng.random()


def text_field(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randrange(4, 30))]
    if rng.randrange(3) == 0:  # about a third need quoting
        for _ in range(rng.randrange(1, 4)):
            at = rng.randrange(len(words))
            words[at] = rng.choice((words[at] + ",", '"' + words[at] + '"', words[at] + "\n", words[at] + ","))
    return " ".join(words)


def short_field(rng):
    return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789") for _ in range(rng.randrange(1, 7)))


def wide_field(rng):
    return str(rng.randrange(10 ** rng.randrange(1, 6)))


def rows_of(name, rng):
    while True:
        if name == "numeric":
            yield [numeric_field(rng) for _ in range(10)]
        elif name == "text":
            yield [text_field(rng) for _ in range(6)]
        elif name == "short":
            yield [short_field(rng) for _ in range(rng.randrange(1, 3))]
        else:
            yield [wide_field(rng) for _ in range(200)]


def generate(name, path, target_bytes):
    rng = random.Random(name)
    rows = fields = size = 0
    lines = []
    with open(path, "w", newline="", encoding="ascii") as out:
        for row in rows_of(name, rng):
            line = ",".join(encode(f) for f in row) + "\n"
            lines.append(line)
            rows += 1
            fields += len(row)
            size += len(line)
            if len(lines) == 4096:
                out.write("".join(lines))
                lines.clear()
            if size >= target_bytes:
                break
        out.write("".join(lines))
    return rows, fields, size


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("directory")
    parser.add_argument("--megabytes", type=float, default=100.0, help="size of each file (default 100)")
    parser.add_argument("--small", action="store_true", help="1 MB files, for a quick run")
    args = parser.parse_args()
    target = int((1.0 if args.small else args.megabytes) * 1_000_000)
    os.makedirs(args.directory, exist_ok=True)
    manifest = os.path.join(args.directory, "manifest.tsv")
    wanted = "# %d\n" % target
    if os.path.exists(manifest):
        with open(manifest) as f:
            lines = f.readlines()
        if lines and lines[0] == wanted and all(
                os.path.getsize(os.path.join(args.directory, l.split("\t")[0] + ".csv")) == int(l.split("\t")[3])
                for l in lines[1:] if os.path.exists(os.path.join(args.directory, l.split("\t")[0] + ".csv"))) \
                and len(lines) == len(DATASETS) + 1:
            return  # already generated at this size
    entries = []
    for name in DATASETS:
        rows, fields, size = generate(name, os.path.join(args.directory, name + ".csv"), target)
        entries.append("%s\t%d\t%d\t%d\n" % (name, rows, fields, size))
    with open(manifest, "w") as f:
        f.write(wanted + "".join(entries))


if __name__ == "__main__":
    main()
