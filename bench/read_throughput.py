#!/usr/bin/env python3
"""Reading throughput of the converter: MB/s of case text (city.fgrid plus
city.fflow) over the time from the prompt's reply to "Computing Min &
Max...", on a case of about 1 million points and 6 million tetrahedra,
against the floor's parsing of the same files (std::from_chars), taken
just before each run. The run is stopped at that line; nothing is written.

  python3 bench/read_throughput.py [--runs N] [--build-dir DIR] [--case NAME]
"""

import sys

# No __pycache__ beside the sources.
sys.dont_write_bytecode = True
import bench_lib as lib  # noqa: E402

TARGET_MB_PER_S = 400.0


def main():
    parser = lib.argument_parser(__doc__)
    parser.add_argument("--case", default="tetra-6m", choices=sorted(lib.CASES),
                        help="cached case to read (default tetra-6m)")
    parser.add_argument("--regenerate", action="store_true", help="generate the case anew")
    args = parser.parse_args()

    programs = lib.find_programs(args.build_dir)
    case = lib.ensure_case(programs, args.case, args.regenerate)

    # A floor run first brings both files into the page cache; then each run
    # takes the floor just before its reading.
    lib.floor_scan_seconds(programs, case.directory)
    grid, flow, reading, rss, floors = [], [], [], [], []
    for run in range(args.runs):
        floors.append(lib.floor_scan_seconds(programs, case.directory))
        result = lib.run_converter(programs.converter, case.directory, stop_at="ranges")
        lib.check_run(result, ["flow", "ranges"], complete=False)
        grid.append(result.marks["flow"])
        flow.append(result.marks["ranges"] - result.marks["flow"])
        reading.append(result.marks["ranges"])
        rss.append(result.peak_rss_bytes)
        lib.log(f"run {run + 1}/{args.runs}: {result.marks['ranges']:.3f} s, "
                f"{lib.rate(case.text_bytes, result.marks['ranges']):.1f} MB/s")

    g, f, r, fl = lib.median(grid), lib.median(flow), lib.median(reading), lib.median(floors)
    print(f"case {case.name}: {case.points} points, {case.triangles} triangles, "
          f"{case.tetras} tetrahedra; grid {lib.mb(case.grid_bytes):.1f} MB, "
          f"flow {lib.mb(case.flow_bytes):.1f} MB (median of {args.runs} runs)")
    print(f"{'':22}{'seconds':>10}{'MB/s':>10}")
    print(f"{'grid reading':22}{g:10.3f}{lib.rate(case.grid_bytes, g):10.1f}")
    print(f"{'flow reading':22}{f:10.3f}{lib.rate(case.flow_bytes, f):10.1f}")
    print(f"{'reading, both files':22}{r:10.3f}{lib.rate(case.text_bytes, r):10.1f}")
    print(f"{'floor: parse only':22}{fl:10.3f}{lib.rate(case.text_bytes, fl):10.1f}")
    print(f"peak resident memory {lib.mb(lib.median(rss)):.0f} MB")
    speedups = sorted(floor / read for floor, read in zip(floors, reading))
    print(f"reading over the floor's parsing, run by run: {lib.median(speedups):.2f}x faster "
          f"(from {speedups[0]:.2f}x to {speedups[-1]:.2f}x)")
    throughput = lib.rate(case.text_bytes, r)
    verdict = "meets" if throughput >= TARGET_MB_PER_S else "misses"
    print(f"reading throughput {throughput:.1f} MB/s {verdict} the target of "
          f"{TARGET_MB_PER_S:.0f} MB/s on one core")


if __name__ == "__main__":
    main()
