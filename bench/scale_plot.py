#!/usr/bin/python3
"""The scale picture: conversion and floor time against case size, log-log,
from the JSON files that conversion_bench.py --json writes.

  /usr/bin/python3 bench/scale_plot.py OUT.png RESULTS.json ... [--caption TEXT]

Needs matplotlib (Debian's python3-matplotlib, hence the system's Python).
Each case is drawn at its number of tetrahedra: the conversion and the floor
that holds the mesh, both whole processes, medians of the runs, with the range
of the runs as a bar; and the floor that stores nothing, for comparison. A
case whose JSON entry carries "recorded": "TEXT" (figures kept from an earlier
measurement rather than taken by this run) is drawn hollow and named in the
legend with that text.
"""

import argparse
import json

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def load_cases(paths):
    cases = []
    for path in paths:
        with open(path) as f:
            cases.extend(json.load(f)["cases"])
    return sorted(cases, key=lambda case: case["tetras"])


def spread(case, key, median):
    """The distance from the median to the fastest and slowest run, as
    errorbar wants it; none when the runs were not kept."""
    runs = case.get("per_run", {}).get(key)
    if not runs:
        return [[0], [0]]
    return [[median - min(runs)], [max(runs) - median]]


SERIES = [
    # (JSON key of the median, per-run key, label, marker, colour)
    ("conversion_seconds", "process", "fgrid2reh, whole conversion", "o", "tab:blue"),
    ("floor_hold_seconds", "floor_hold", "floor holding the mesh (parse into records, write)", "s", "tab:orange"),
    ("floor_nothing_seconds", "floor_nothing", "floor storing nothing (parse, write)", "^", "tab:gray"),
]


def draw(cases, out, caption):
    fig, ax = plt.subplots(figsize=(6.4, 4.6), dpi=110)
    recorded_notes = []
    for key, run_key, label, marker, colour in SERIES:
        for measured in (True, False):
            chosen = [c for c in cases if (not c.get("recorded")) == measured and c.get(key)]
            if not chosen:
                continue
            xs = [c["tetras"] for c in chosen]
            ys = [c[key] for c in chosen]
            errors = [[], []]
            for c, y in zip(chosen, ys):
                low, high = spread(c, run_key, y)
                errors[0] += low
                errors[1] += high
            ax.errorbar(xs, ys, yerr=errors, marker=marker, color=colour, capsize=3,
                        linestyle="-" if measured else "none",
                        markerfacecolor=colour if measured else "white",
                        label=label if measured else None)
    for c in cases:
        if c.get("recorded") and c["recorded"] not in recorded_notes:
            recorded_notes.append(c["recorded"])
    # A line of slope one through the smallest case's floor: time proportional to the work.
    measured = [c for c in cases if c.get("floor_hold_seconds")]
    if measured:
        base = measured[0]
        xs = [cases[0]["tetras"], cases[-1]["tetras"]]
        ys = [base["floor_hold_seconds"] * x / base["tetras"] for x in xs]
        ax.plot(xs, ys, linestyle=":", color="black", linewidth=0.8, label="time proportional to size")
    for note in recorded_notes:
        ax.plot([], [], marker="o", color="tab:blue", markerfacecolor="white", linestyle="none",
                label=f"hollow: {note}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("tetrahedra in the case")
    ax.set_ylabel("seconds (median of the runs; bars: fastest to slowest)")
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend(fontsize=7.5, loc="upper left")
    if caption:
        ax.set_title(caption, fontsize=8.5)
    fig.tight_layout()
    fig.savefig(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out", help="the picture to write, such as docs/scale.png")
    parser.add_argument("results", nargs="+", help="JSON files of conversion_bench.py --json")
    parser.add_argument("--caption", default="", help="a title above the plot")
    args = parser.parse_args()
    draw(load_cases(args.results), args.out, args.caption)


if __name__ == "__main__":
    main()
