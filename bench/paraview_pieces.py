#!/usr/bin/env python3
"""Each process's share of opening volume.reh through the reader plugin under
mpiexec pvbatch: its cells, its open time (UpdatePipeline) and its peak added
memory (VmHWM after the open less VmRSS before it), for 1, 2 and 4 processes.

    python3 bench/paraview_pieces.py VOLUME.reh [--processes 1 2 4] [--runs 1]

Each process writes its figures to a file of its own, as the output of
pvbatch's other processes may not reach mpiexec's standard output. Besides
the table it prints how far apart the pieces' cell counts are (the largest
over the smallest) and each process count's largest peak over that of one
process.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

PLUGIN_DIR = Path(__file__).resolve().parent.parent / "tools" / "paraview"

OPEN = """
import os, sys, time
from paraview import simple
from vtkmodules.vtkParallelCore import vtkMultiProcessController
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
controller = vtkMultiProcessController.GetGlobalController()
rank = controller.GetLocalProcessId()
reader = simple.OpenDataFile(sys.argv[1])
reader.ReadSurfaceFiles = 0
# The pieces of the file alone, as the earlier figures were taken.
if "CompleteFromGrid" in reader.ListProperties():
    reader.CompleteFromGrid = 0
# The processes start at different times; the open is timed from when all are ready.
controller.Barrier()
before = status("VmRSS:")
start = time.perf_counter()
reader.UpdatePipeline()
seconds = time.perf_counter() - start
cells = reader.GetClientSideObject().GetOutputDataObject(0).GetNumberOfCells()
with open(os.path.join(sys.argv[2], f"rank-{rank}.txt"), "w") as out:
    out.write(f"{cells} {seconds} {status('VmHWM:') - before}\\n")
simple.Disconnect()
"""


def run_processes(script, volume, processes, env):
    """(cells, seconds, peak bytes) of each process of one run."""
    with tempfile.TemporaryDirectory() as out:
        command = ["mpiexec", "--allow-run-as-root", "--oversubscribe", "-n", str(processes),
                   "pvbatch", "--symmetric", str(script), str(volume), out]
        run = subprocess.run(command, capture_output=True, text=True, env=env, timeout=600)
        found = sorted(Path(out).glob("rank-*.txt"))
        if run.returncode != 0 or len(found) != processes:
            sys.exit(f"{' '.join(command)}: status {run.returncode}, {len(found)} of {processes} "
                     f"processes reported\n{run.stdout}\n{run.stderr}")
        rows = {}
        for path in found:
            cells, seconds, peak = path.read_text().split()
            rows[int(path.stem.split("-")[1])] = (int(cells), float(seconds), int(peak))
        return [rows[r] for r in range(processes)]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("volume", type=Path)
    parser.add_argument("--processes", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--runs", type=int, default=1, help="runs of each process count; medians")
    parser.add_argument("--plugin", type=Path, default=PLUGIN_DIR,
                        help="the folder of the reader plugin (default: tools/paraview)")
    args = parser.parse_args()
    plugin = str(args.plugin.resolve())
    env = dict(os.environ, PYTHONPATH=plugin, PV_PLUGIN_PATH=plugin)
    with tempfile.TemporaryDirectory() as work:
        script = Path(work, "open.py")
        script.write_text(OPEN)
        results = {n: [] for n in args.processes}
        for run in range(args.runs):
            for n in args.processes:
                print(f"run {run + 1}/{args.runs}, {n} processes", file=sys.stderr, flush=True)
                results[n].append(run_processes(script, args.volume.resolve(), n, env))

    print(f"{args.volume}: medians of {args.runs} runs")
    print("| processes | cells per process | largest over smallest | open | peak added memory per "
          "process | largest peak over one process's |")
    print("|---|---|---|---|---|---|")
    single = None
    for n in args.processes:
        runs = results[n]
        cells = [runs[0][r][0] for r in range(n)]
        seconds = statistics.median(max(row[1] for row in rows) for rows in runs)
        peaks = [statistics.median(rows[r][2] for rows in runs) for r in range(n)]
        if n == 1:
            single = peaks[0]
        spread = max(cells) / min(cells) if min(cells) else float("inf")
        ratio = f"{max(peaks) / single:.2f}" if single else "-"
        print(f"| {n} | {', '.join(f'{c:,}' for c in cells)} | {spread:.3f} | {seconds:.2f} s "
              f"| {', '.join(f'{p / 2**20:.0f}' for p in peaks)} MiB | {ratio} |")


if __name__ == "__main__":
    main()
