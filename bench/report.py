"""Turns the JSON of a gray_bench run with repetitions into tables of median
and fastest ticks per pixel (and ticks per byte for loading), each with its
ratio to ConvertToGray (or to fread), the ratios the fastest kernel and its
threaded rows are judged by, and the core cycles a tick was measured to be;
optionally writes them as JSON and renders the medians as a chart with
gnuplot."""

import argparse
import json
import os
import subprocess
import sys
import tempfile

# The kernels' rows come from the run's catalogue (its "kernels" context,
# in the catalogue's order, slowest first); then these rows of other code,
# the one-thread rows first; rows the run did not have are left out. The
# threaded rows' labels name their kernel and thread count.
PEERS = [
    ("memcpy", "memcpy of the same bytes"),
    ("opencv_cvtColor", "OpenCV cvtColor BGRA2GRAY, 1 thread"),
    ("libyuv_ARGBGrayTo", "libyuv ARGBGrayTo"),
]
THREADED_PEERS = [
    ("memcpy_threaded", "memcpy of the same bytes, {threads}"),
    ("opencv_cvtColor_threaded", "OpenCV cvtColor BGRA2GRAY, default threads"),
]
# One colour per row, as gnuplot's own eight repeat; the threaded rows are
# dashed.
COLOURS = ["#9400d3", "#009e73", "#56b4e9", "#e69f00", "#66a61e", "#0072b2", "#e51e10", "#000000",
           "#ff4fa0", "#2e8b57", "#7f7f7f", "#8b4513", "#1f77b4", "#bcbd22", "#17becf", "#d62728"]
LOADS = [
    ("load_bitmap", "the program's loader"),
    ("fread", "bare fread of the file"),
]
BASELINE = "ConvertToGray"
THREADED_PREFIX = "threaded_"
LOAD_BASELINE = "fread"


def aggregate(run, statistic):
    """{kernel: {size: value}} from one aggregate of the run's repetitions."""
    table = {}
    for entry in run["benchmarks"]:
        if entry.get("aggregate_name") != statistic:
            continue
        kernel, size = entry["run_name"].split("/")
        value = entry.get("ticks_per_pixel", entry.get("ticks_per_byte"))
        table.setdefault(kernel, {})[size] = value
    return table


def sizes_of(run):
    """The image sizes of the run, smallest first ("WxH")."""
    sizes = {entry["run_name"].split("/")[1] for entry in run["benchmarks"]}
    return sorted(sizes, key=lambda size: [int(n) for n in size.split("x")])


def labelled(kernels, context):
    return [(key, label.format(**context)) for key, label in kernels]


def rows(table, sizes, kernels, baseline):
    out = []
    for key, label in kernels:
        if key not in table:
            continue
        cells = []
        for size in sizes:
            value = table[key].get(size)
            base = table.get(baseline, {}).get(size)
            ratio = base / value if value and base else None
            cells.append({"size": size, "ticks": value, "speedup": ratio})
        out.append({"kernel": key, "label": label, "cells": cells})
    return out


def markdown(title, statistic, unit, sizes, table_rows, baseline_label):
    head = "| " + title + " | " + " | ".join(s.replace("x", "×") for s in sizes) + " |"
    lines = [head, "|---" * (len(sizes) + 1) + "|"]
    for row in table_rows:
        cells = []
        for cell in row["cells"]:
            if cell["ticks"] is None:
                cells.append("–")
            else:
                cells.append("%.2f (×%.2f)" % (cell["ticks"], cell["speedup"]))
        lines.append("| " + row["label"] + " | " + " | ".join(cells) + " |")
    lines.append("")
    lines.append("%s %s over the repetitions; in brackets, how many times faster than %s "
                 "(its ticks divided by these)." % (statistic, unit, baseline_label))
    return "\n".join(lines)


def judged_pairs(context, table):
    """(faster row, slower row) pairs the rows are judged by: the fastest
    kernel against ConvertToGray and against memcpy, the blend kernel against
    the AVX-512 one, and each threaded row against its kernel's one-thread
    row."""
    fastest = context.get("threaded_kernel")
    pairs = [(fastest, BASELINE), (fastest, "memcpy"), ("Avx512Blend", "Avx512")]
    pairs += [(key, fastest) for key in threaded_keys(table)]
    return [(a, b) for a, b in pairs if a != b]


def threaded_keys(table):
    """The threaded rows of the kernel, fewest threads first."""
    return sorted((key for key in table if key.startswith(THREADED_PREFIX)),
                  key=lambda key: int(key[len(THREADED_PREFIX):]))


def ratios(table, sizes, kernels, pairs):
    """Lines of how many times faster each first row of pairs is than its
    second, at every size the run has both."""
    labels = dict(kernels)
    lines = []
    for faster, slower in pairs:
        if faster not in table or slower not in table:
            continue
        cells = []
        for size in sizes:
            a, b = table[faster].get(size), table[slower].get(size)
            cells.append("%s ×%.2f" % (size.replace("x", "×"), b / a) if a and b else "%s –" % size)
        lines.append("%s against %s: %s" % (labels[faster], labels[slower], ", ".join(cells)))
    return lines


def catalogue(context):
    """(name, label) of the kernels, in the catalogue's order."""
    rows = []
    for entry in context.get("kernels", "").split(";"):
        name, _, label = entry.partition("=")
        if name:
            rows.append((name, label))
    return rows


def conversion_rows(context, table):
    """Every row of the run in the table's order, with its label."""
    threads = context.get("threads", "?")
    kernels = catalogue(context)
    fastest = dict(kernels).get(context.get("threaded_kernel"), "?")
    threaded = [(key, "%s, %s threads" % (fastest, key[len(THREADED_PREFIX):])) for key in threaded_keys(table)]
    words = {"threads": threads + (" thread" if threads == "1" else " threads")}
    return kernels + PEERS + threaded + labelled(THREADED_PEERS, words)


def chart(path, sizes, table_rows, subtitle):
    """Ticks per pixel by image size, one line per kernel, log scale."""
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "ticks.dat")
        with open(data, "w") as out:
            for row in table_rows:
                out.write('"%s"\n' % row["label"])
                for index, cell in enumerate(row["cells"]):
                    if cell["ticks"] is not None:
                        out.write('%d "%s" %r\n' % (index, cell["size"].replace("x", "×"), cell["ticks"]))
                out.write("\n\n")
        plot = ", ".join(
            "'%s' index %d using 1:3:xtic(2) with linespoints lw 2 lc rgb '%s' dt %d pt %d title columnheader(1)"
            % (data, i, COLOURS[i % len(COLOURS)], 2 if "threaded" in row["kernel"] else 1,
               5 if "threaded" in row["kernel"] else 7)
            for i, row in enumerate(table_rows))
        script = "\n".join([
            "set terminal pngcairo size 1040,800 font 'sans,11'",
            "set output '%s'" % path,
            'set title "Median time-stamp-counter ticks per pixel (lower is faster)\\n%s"' % subtitle,
            "set xlabel 'image size'",
            "set ylabel 'ticks per pixel'",
            "set logscale y",
            "set grid ytics mytics",
            "set key below maxrows 6 width 2",
            "set xrange [-0.3:%g]" % (len(sizes) - 0.7),
            "plot " + plot,
        ])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("run", help="JSON written by gray_bench --benchmark_out")
    parser.add_argument("--json", help="write the table here")
    parser.add_argument("--png", help="render the chart of ticks per pixel here")
    parser.add_argument("--processor", help="the processor's name, for the JSON")
    parser.add_argument("--pinned", help="the processor number the one-thread rows were pinned to, for the JSON")
    args = parser.parse_args()

    with open(args.run) as source:
        run = json.load(source)
    sizes = sizes_of(run)
    context = run["context"]
    processors = context.get("processors", "?").split(",")
    aggregates = {statistic: aggregate(run, statistic) for statistic in ("median", "min")}
    conversions = conversion_rows(context, aggregates["median"])
    tables = {}
    for statistic, table in aggregates.items():
        tables[statistic] = {"conversions": rows(table, sizes, conversions, BASELINE),
                             "loads": rows(table, sizes, LOADS, LOAD_BASELINE)}
    notes = {key: context[key] for key in context
             if key in ("opencv_cvtColor", "libyuv_ARGBGrayTo", "threaded") or key.startswith("skipped_")}
    pairs = judged_pairs(context, aggregates["median"])
    judged = {statistic: ratios(aggregates[statistic], sizes, conversions, pairs) for statistic in aggregates}

    for statistic, label in (("median", "Median"), ("min", "Fastest")):
        print(markdown("ticks per pixel", label, "ticks per pixel", sizes, tables[statistic]["conversions"],
                       "ConvertToGray"))
        print()
        print(markdown("ticks per byte of file", label, "ticks per byte", sizes, tables[statistic]["loads"],
                       "a bare fread"))
        print()
    for statistic, label in (("median", "Median"), ("min", "Fastest repetitions'")):
        print("%s ratios, how many times faster the first row is than the second:" % label)
        for line in judged[statistic]:
            print("- " + line)
        print()
    print("cycles per tick: %s" % context.get("cycles_per_tick", "–"))
    print("last-level cache: %s" % context.get("last_level_cache", "–"))
    for key, text in notes.items():
        print("%s: %s" % (key, text))
    if "load_avg" in context:
        print("load average at the start of the run: %s" % ", ".join("%.2f" % v for v in context["load_avg"]))
    print("threads: %s on processors %s (the bench's affinity mask); one-thread rows on processor %s; "
          "OpenCV's default: %s threads" % (context.get("threads"), context.get("processors"),
                                            processors[0],
                                            context.get("opencv_threads", "–")))

    if args.json:
        with open(args.json, "w") as out:
            json.dump({"date": context.get("date"), "processor": args.processor, "pinned_to": args.pinned,
                       "load_average": context.get("load_avg"),
                       "cpu_mhz": context.get("mhz_per_cpu"),
                       "kernels": context.get("kernels"), "cycles_per_tick": context.get("cycles_per_tick"),
                       "last_level_cache": context.get("last_level_cache"),
                       "threaded_kernel": context.get("threaded_kernel"),
                       "threads": context.get("threads"), "thread_processors": context.get("processors"),
                       "opencv_default_threads": context.get("opencv_threads"),
                       "units": {"conversions": "ticks per pixel", "loads": "ticks per byte of file"},
                       "median": tables["median"], "fastest": tables["min"], "median_ratios": judged["median"],
                       "fastest_ratios": judged["min"],
                       "differences": notes},
                      out, indent=2, ensure_ascii=False)
            out.write("\n")
    if args.png:
        subtitle = "%s, %s; one-thread rows on processor %s, threaded rows on %s" % (
            args.processor or "this processor", (context.get("date") or "")[:10], processors[0],
            "%s–%s" % (processors[0], processors[-1])
            if len(processors) > 1 and int(processors[-1]) - int(processors[0]) == len(processors) - 1
            else ",".join(processors))
        chart(args.png, sizes, tables["median"]["conversions"], subtitle)
    return 0


if __name__ == "__main__":
    sys.exit(main())
