#!/usr/bin/env python3
"""Whole-conversion benchmark: runs the converter on the corpus of cached
cases (bench_lib.CORPUS: make_case blocks, gmsh and TetGen city blocks of 1
to 6 million tetrahedra, written the ways solvers write numbers; --huge adds
the cases of 30 million, --cases tetra-150m the one of 150 million), input on
standard input, and prints one table:
seconds per phase, MB/s, bytes written and peak resident memory, against
two floors of the same case. The headline floor holds the mesh: it parses
every number of both files with std::from_chars into the records, made once
at their exact size, and writes the output's number of bytes from them; it
and the converter are each timed as a whole process. The second floor
stores nothing: it parses every number, then writes the same bytes from
memory to the same directory.

  python3 bench/conversion_bench.py [--runs N] [--huge] [--cases NAME ...] [--dir DIR ...] [--json FILE]

MB is 10^6 bytes. "case MB/s" is the phase's input over its time: the grid
file for grid reading, the flow file for flow reading, the whole case text
(grid plus flow) for every other row. "out MB/s" is the bytes that the phase
wrote over its time. Every figure is the median of the runs. The ratios to
the floors are taken run by run (each run's conversion over the floor taken
beside it), which drifts less when the machine's load changes between runs:
the whole process over the holding floor, and the conversion from the reply
to its last line over the floor that stores nothing. Two more ratios are
taken run by run: the floor's parsing over the reading of both files (how
much faster the converter reads than std::from_chars parses), and the
volume phase over the floor's write of the volume file's share of the bytes.
--json FILE saves the results for bench/scale_plot.py.
"""

import json
import sys
import time

# No __pycache__ beside the sources.
sys.dont_write_bytecode = True
import bench_lib as lib  # noqa: E402



# The ratios taken run by run, each printed as its median and range: label,
# key of the results, what it is.
RATIO_LINES = [
    ("conv./holding", "hold_ratios",
     "each run's conversion over the holding floor taken beside it, both whole processes"),
    ("conv./nothing", "ratios", "each run's conversion over the floor storing nothing taken beside it"),
    ("reading speed-up", "reading_speedups", "floor's parsing over grid and flow reading, run by run"),
    ("volume/write", "volume_ratios", "volume phase over the floor's write of its bytes, run by run"),
]

def settle(seconds):
    """Waits before a headline process, so that the converter and the holding
    floor each meet memory that the machine took back: memory freed less than
    about two seconds before comes back several times cheaper here."""
    time.sleep(seconds)


def measure_case(programs, case, runs, settle_seconds):
    """Medians of the phases, the floors and the memory of one case. A first
    conversion, not counted, warms the page cache and gives the output's
    size. Each run then takes the floor that stores nothing (its parse), the
    conversion, the floor's write of the same bytes and the floor that holds
    the mesh one after another, so that they meet the page cache in the same
    state; the conversion and the holding floor each after a pause."""
    lib.remove_outputs(case.directory)
    lib.check_run(lib.run_converter(programs.converter, case.directory), ["done"])
    surface_bytes, volume_bytes = lib.output_bytes(case.directory)
    out_bytes = surface_bytes + volume_bytes
    volume_share = volume_bytes / out_bytes
    lib.remove_outputs(case.directory)

    phases = {key: [] for key, *_ in lib.PHASES}
    totals, processes, rss, floor_scan, floor_write, holds, hold_rss = [], [], [], [], [], [], []
    for run in range(runs):
        floor_scan.append(lib.floor_scan_seconds(programs, case.directory))
        settle(settle_seconds)
        result = lib.run_converter(programs.converter, case.directory)
        lib.check_run(result, ["flow", "ranges", "surfaces", "volume", "done"])
        for key in phases:
            phases[key].append(result.phase_seconds(key))
        totals.append(result.marks["done"])
        processes.append(result.process_seconds)
        rss.append(result.peak_rss_bytes)
        lib.remove_outputs(case.directory)
        floor_write.append(lib.floor_write_seconds(programs, case.directory, out_bytes))
        settle(settle_seconds)
        hold, hold_peak = lib.floor_hold(programs, case.directory, out_bytes)
        holds.append(hold)
        hold_rss.append(hold_peak)
        lib.log(f"{case.name}: run {run + 1}/{runs}: {processes[-1]:.3f} s, "
                f"holding floor {holds[-1]:.3f} s, floor storing nothing {floor_scan[-1] + floor_write[-1]:.3f} s")
    # Each run's conversion against its own floors.
    hold_ratios = [process / hold for process, hold in zip(processes, holds)]
    ratios = [total / (scan + write) for total, scan, write in zip(totals, floor_scan, floor_write)]
    # Reading against the floor's parsing, and the volume phase against the
    # floor's write of the same bytes.
    reading = [grid + flow for grid, flow in zip(phases["grid"], phases["flow"])]
    reading_speedups = [scan / read for scan, read in zip(floor_scan, reading)]
    volume_ratios = [volume / (write * volume_share) for volume, write in zip(phases["volume"], floor_write)]
    return {
        "phases": {key: lib.median(values) for key, values in phases.items()},
        "hold_ratios": sorted(hold_ratios),
        "ratios": sorted(ratios),
        "reading_speedups": sorted(reading_speedups),
        "volume_ratios": sorted(volume_ratios),
        "total": lib.median(totals),
        "process": lib.median(processes),
        "rss": lib.median(rss),
        "surface_bytes": surface_bytes,
        "volume_bytes": volume_bytes,
        "floor_scan": lib.median(floor_scan),
        "floor_write": lib.median(floor_write),
        "floor_hold": lib.median(holds),
        "floor_hold_rss": lib.median(hold_rss),
        "runs": {"process": processes, "marks_total": totals, "floor_hold": holds,
                 "floor_scan": floor_scan, "floor_write": floor_write,
                 "floor_nothing": [scan + write for scan, write in zip(floor_scan, floor_write)]},
    }


def table_rows(case, m):
    """Rows: phase, seconds, case MB/s, written bytes or None, out MB/s, rss."""
    written_by = {"surfaces": m["surface_bytes"], "volume": m["volume_bytes"]}
    input_of = {"grid": case.grid_bytes, "flow": case.flow_bytes}
    rows = []
    for key, label, *_ in lib.PHASES:
        seconds = m["phases"][key]
        out = written_by.get(key)
        rows.append((label, seconds, lib.rate(input_of.get(key, case.text_bytes), seconds),
                     out, lib.rate(out, seconds) if out else None, None))
    out_total = m["surface_bytes"] + m["volume_bytes"]
    rows.append(("whole conversion", m["total"], lib.rate(case.text_bytes, m["total"]),
                 out_total, lib.rate(out_total, m["total"]), m["rss"]))
    rows.append(("  as a process", m["process"], lib.rate(case.text_bytes, m["process"]),
                 out_total, lib.rate(out_total, m["process"]), None))
    rows.append(("floor: holding", m["floor_hold"], lib.rate(case.text_bytes, m["floor_hold"]),
                 out_total, lib.rate(out_total, m["floor_hold"]), m["floor_hold_rss"]))
    rows.append(("floor: parse", m["floor_scan"], lib.rate(case.text_bytes, m["floor_scan"]),
                 None, None, None))
    rows.append(("floor: write", m["floor_write"], None, out_total,
                 lib.rate(out_total, m["floor_write"]), None))
    floor = m["floor_scan"] + m["floor_write"]
    rows.append(("floor: nothing", floor, lib.rate(case.text_bytes, floor), out_total,
                 lib.rate(out_total, floor), None))
    return rows


def print_table(results, runs):
    print(f"Median of {runs} runs; MB = 10^6 bytes.")
    for case, _ in results:
        print(f"  {case.name}: {case.points} points, {case.triangles} triangles, "
              f"{case.tetras} tetrahedra; case text {lib.mb(case.text_bytes):.1f} MB "
              f"(grid {lib.mb(case.grid_bytes):.1f}, flow {lib.mb(case.flow_bytes):.1f})")
    header = (f"{'case':<18}{'phase':<18}{'seconds':>10}{'case MB/s':>11}"
              f"{'written MB':>12}{'out MB/s':>10}{'peak RSS MB':>13}")
    print(header)
    print("-" * len(header))

    def cell(value, width, digits):
        return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"

    for case, m in results:
        for i, (label, seconds, in_rate, out, out_rate, rss) in enumerate(table_rows(case, m)):
            name = case.name if i == 0 else ""
            print(f"{name:<18}{label:<18}{seconds:>10.3f}{cell(in_rate, 11, 1)}"
                  f"{cell(None if out is None else lib.mb(out), 12, 1)}{cell(out_rate, 10, 1)}"
                  f"{cell(None if rss is None else lib.mb(rss), 13, 0)}")
        for label, key, what in RATIO_LINES:
            values = m[key]
            print(f"{'':<18}{label:<18}{lib.median(values):>9.2f}x  {what}; "
                  f"from {values[0]:.2f}x to {values[-1]:.2f}x")
        print()


def save_json(path, results, runs):
    """The results as the scale picture (bench/scale_plot.py) reads them."""
    cases = []
    for case, m in results:
        cases.append({
            "name": case.name, "kind": lib.case_kind(case.name), "points": case.points, "triangles": case.triangles, "tetras": case.tetras,
            "text_bytes": case.text_bytes, "runs": runs, "measured": time.strftime("%Y-%m-%d"),
            "conversion_seconds": m["process"], "floor_hold_seconds": m["floor_hold"],
            "floor_nothing_seconds": m["floor_scan"] + m["floor_write"],
            "hold_ratio": lib.median(m["hold_ratios"]), "nothing_ratio": lib.median(m["ratios"]),
            "peak_rss_bytes": m["rss"], "floor_hold_rss_bytes": m["floor_hold_rss"],
            "output_bytes": m["surface_bytes"] + m["volume_bytes"],
            "per_run": m["runs"],
        })
    with open(path, "w") as f:
        json.dump({"cases": cases}, f, indent=1)
        f.write("\n")


def main():
    parser = lib.argument_parser(__doc__)
    parser.add_argument("--huge", action="store_true",
                        help=f"add the cases of about 30 million tetrahedra ({', '.join(lib.HUGE)}, ~2 GB of text each)")
    parser.add_argument("--cases", nargs="+", choices=sorted(lib.CASES),
                        help="run only these cases")
    parser.add_argument("--dir", nargs="+", default=[], metavar="DIR",
                        help="also run the case in each DIR (made by any generator), after the cached ones")
    parser.add_argument("--regenerate", action="store_true", help="generate the cases anew")
    parser.add_argument("--settle", type=float, default=3.0, metavar="SECONDS",
                        help="pause before each conversion and each holding floor (default 3)")
    parser.add_argument("--json", metavar="FILE", help="also save the results as JSON, for bench/scale_plot.py")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    names = args.cases or ([] if args.dir else lib.CORPUS + (lib.HUGE if args.huge else []))
    programs = lib.find_programs(args.build_dir)
    cases = [lib.ensure_case(programs, name, args.regenerate) for name in names]
    cases += [lib.existing_case(directory) for directory in args.dir]
    results = []
    for case in cases:
        results.append((case, measure_case(programs, case, args.runs, args.settle)))
    print_table(results, args.runs)
    if args.json:
        save_json(args.json, results, args.runs)


if __name__ == "__main__":
    main()
