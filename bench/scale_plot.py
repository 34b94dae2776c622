#!/usr/bin/python3
"""The scale picture: conversion and floor time against case size, log-log,
one line per kind of mesh, from the JSON files that conversion_bench.py
--json writes.

  /usr/bin/python3 bench/scale_plot.py OUT.png RESULTS.json ... [--caption TEXT]

Needs matplotlib (Debian's python3-matplotlib, hence the system's Python).
Each case is drawn at its number of tetrahedra, in the colour of its kind of
mesh (make_case blocks, gmsh cities by Delaunay and by HXT, TetGen cities):
the conversion (solid) and the floor that holds the mesh (dashed), both whole
processes, medians of the runs, with the range of the runs as a bar. A case
whose JSON entry carries "recorded": "TEXT" (figures kept from an earlier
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
    # (JSON key of the median, per-run key, what, marker, line style)
    ("conversion_seconds", "process", "fgrid2reh", "o", "-"),
    ("floor_hold_seconds", "floor_hold", "holding floor", "s", "--"),
]

COLOURS = ["tab:blue", "tab:orange", "tab:green", "tab:red", "tab:purple", "tab:brown"]


def kind_of(case):
    """The case's kind of mesh; results from before the corpus had kinds
    came from make_case alone."""
    return case.get("kind") or ("make_case block" if case["name"].startswith("tetra-") else case["name"])


def draw(cases, out, caption):
    fig, ax = plt.subplots(figsize=(6.8, 4.8), dpi=110)
    kinds = []
    for case in cases:
        if kind_of(case) not in kinds:
            kinds.append(kind_of(case))
    recorded_notes = []
    for k, kind in enumerate(kinds):
        colour = COLOURS[k % len(COLOURS)]
        of_kind = [c for c in cases if kind_of(c) == kind]
        for key, run_key, what, marker, style in SERIES:
            for measured in (True, False):
                chosen = [c for c in of_kind if (not c.get("recorded")) == measured and c.get(key)]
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
                            linestyle=style if measured else "none", linewidth=1.0,
                            markerfacecolor=colour if measured else "white",
                            label=f"{kind}: {what}" if measured else None)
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
        ax.plot([], [], marker="o", color="gray", markerfacecolor="white", linestyle="none",
                label=f"hollow: {note}")
    ax.set_xscale("log")
    ax.set_yscale("log")
    ax.set_xlabel("tetrahedra in the case")
    ax.set_ylabel("seconds (median of the runs; bars: fastest to slowest)")
    ax.grid(True, which="both", linewidth=0.3)
    ax.legend(fontsize=6.5, loc="upper left")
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
