#!/usr/bin/env python3
"""How long ParaView takes to open a converted case through the reader
plugin of tools/paraview, and its peak memory. pvbatch, loaded as the README
says, opens in turn:

  case      volume.reh with every surface file (the plugin's default)
  volume    volume.reh alone (Read Surface Files off)
  vtu       the same volume exported by reh-inspect --vtu, opened by
            ParaView's own XML reader, for scale
  start-up  nothing: pvbatch starting and loading the plugin

one after another, for each run; medians over the runs. "open" is the time
of UpdatePipeline, from inside pvbatch; "whole" the whole pvbatch process,
"peak memory" its largest resident set (ru_maxrss). With --render each file
is also shown and rendered once (give pvbatch a display: xvfb-run -a -s
-noreset python3 ...). Complete From Grid is off unless --complete is
given. With --against DIR the case and the volume are also
opened through the plugin of that folder, in turn with this one, and the
open times are compared run by run.

    python3 bench/paraview_open.py [--runs 3] [--case tetra-6m | --dir DIR] [--render] [--complete] [--against DIR]
"""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True
import bench_lib as lib  # noqa: E402

PLUGIN_DIR = lib.REPO / "tools" / "paraview"

OPEN = """
import os, sys, time
from paraview import simple
path, read_surfaces, render = sys.argv[1], sys.argv[2] == "1", sys.argv[3] == "1"
if path:
    start = time.perf_counter()
    reader = simple.OpenDataFile(path)
    if path.endswith(".reh"):
        reader.ReadSurfaceFiles = int(read_surfaces)
        if "CompleteFromGrid" in reader.ListProperties():
            reader.CompleteFromGrid = int(os.environ.get("REH_BENCH_COMPLETE", "0"))
    reader.UpdatePipeline()
    if render:
        simple.Show(reader)
        simple.Render()
    info = reader.GetDataInformation()
    print("open", time.perf_counter() - start, info.GetNumberOfPoints(), info.GetNumberOfCells())
"""


def measure(script, path, read_surfaces, render, plugin=PLUGIN_DIR):
    env = dict(os.environ, PYTHONPATH=str(plugin), PV_PLUGIN_PATH=str(plugin))
    start = time.perf_counter()
    process = subprocess.Popen(["pvbatch", str(script), str(path), "1" if read_surfaces else "0",
                                "1" if render else "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    out = process.stdout.read().decode()
    err = process.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(process.pid, 0)
    whole = time.perf_counter() - start
    opened = [line.split() for line in out.splitlines() if line.startswith("open ")]
    if os.waitstatus_to_exitcode(status) != 0 or (path and not opened):
        sys.exit(f"pvbatch failed on {path or 'nothing'}:\n{out}\n{err}")
    seconds, points, cells = (float(opened[0][1]), int(opened[0][2]), int(opened[0][3])) if opened else (0, 0, 0)
    # Linux reports ru_maxrss in kilobytes.
    return {"open": seconds, "whole": whole, "rss": usage.ru_maxrss * 1024, "points": points, "cells": cells}


def main():
    parser = lib.argument_parser(__doc__, build_dir_help="build directory holding fgrid2reh and reh-inspect")
    parser.add_argument("--case", default="tetra-6m", choices=sorted(lib.CASES))
    parser.add_argument("--dir", help="the case in this directory instead, made by any generator")
    parser.add_argument("--render", action="store_true", help="also show and render each file once")
    parser.add_argument("--complete", action="store_true",
                        help="with Complete From Grid on (off otherwise, as the earlier figures were taken)")
    parser.add_argument("--against", type=Path, metavar="DIR",
                        help="another folder of the reader plugin (such as an older checkout's "
                             "tools/paraview): its case and volume opens run in turn with this one's, "
                             "and the table gives this one's time over its, run by run")
    args = parser.parse_args()
    os.environ["REH_BENCH_COMPLETE"] = "1" if args.complete else "0"

    programs = lib.find_programs(args.build_dir)
    reh_inspect = Path(args.build_dir) / "src" / "rehcheck" / "reh-inspect"
    if not reh_inspect.is_file():
        sys.exit(f"missing {reh_inspect}: cmake --build --preset bench")
    case = lib.existing_case(args.dir) if args.dir else lib.ensure_case(programs, args.case)
    lib.check_run(lib.run_converter(programs.converter, case.directory), ["done"])
    volume = case.directory / "volume.reh"
    volume_bytes = volume.stat().st_size

    with tempfile.TemporaryDirectory(dir=case.directory.parent) as work:
        script = Path(work, "open.py")
        script.write_text(OPEN)
        vtu = Path(work, "volume.vtu")
        lib.log(f"{case.name}: exporting {vtu.name} with reh-inspect --vtu")
        subprocess.run([str(reh_inspect), "--vtu", str(vtu), str(volume)], check=True,
                       stdout=subprocess.DEVNULL)
        modes = [("case", volume, True, PLUGIN_DIR), ("volume", volume, False, PLUGIN_DIR),
                 ("vtu", vtu, False, PLUGIN_DIR), ("start-up", "", False, PLUGIN_DIR)]
        if args.against:
            against = args.against.resolve()
            modes[2:2] = [("case, against", volume, True, against),
                          ("volume, against", volume, False, against)]
        results = {name: [] for name, _, _, _ in modes}
        for run in range(args.runs):
            for name, path, surfaces, plugin in modes:
                lib.log(f"{case.name}: run {run + 1}/{args.runs}, {name}")
                results[name].append(measure(script, path, surfaces, args.render, plugin))
    lib.remove_outputs(case.directory)

    print(f"{case.name}: {case.points:,} points, {case.tetras:,} tetrahedra; "
          f"volume.reh {volume_bytes / 1e6:.0f} MB; "
          f"medians of {args.runs} runs{', with a first render' if args.render else ''}")
    print("| opened | points | cells | open | whole pvbatch | peak memory |")
    print("|---|---|---|---|---|---|")
    for name, _, _, _ in modes:
        rows = results[name]
        print(f"| {name} | {rows[0]['points']:,} | {rows[0]['cells']:,} "
              f"| {lib.median([r['open'] for r in rows]):.2f} s "
              f"| {lib.median([r['whole'] for r in rows]):.2f} s "
              f"| {lib.median([r['rss'] for r in rows]) / 2**20:.0f} MiB |")
    if args.against:
        for name in ("case", "volume"):
            ratios = [a["open"] / b["open"] for a, b in zip(results[name], results[f"{name}, against"])]
            print(f"{name}: open time over the other plugin's, run by run: "
                  f"{', '.join(f'{r:.2f}' for r in ratios)} (median {lib.median(ratios):.2f})")


if __name__ == "__main__":
    main()
