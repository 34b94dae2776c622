#!/usr/bin/env python3
"""Each process's share of opening volume.reh through the reader plugin under
mpiexec pvbatch: its cells, its open time (UpdatePipeline) and its peak added
memory (VmHWM after the open less VmRSS before it), for 1, 2 and 4 processes.

    python3 bench/paraview_pieces.py VOLUME.reh [--processes 1 2 4]
"""

import argparse
import os
import subprocess
import tempfile
from pathlib import Path

PLUGIN_DIR = Path(__file__).resolve().parent.parent / "tools" / "paraview"

OPEN = """
import sys, time
from paraview import simple
from vtkmodules.vtkParallelCore import vtkMultiProcessController
def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key):
            return int(line.split()[1]) * 1024
rank = vtkMultiProcessController.GetGlobalController().GetLocalProcessId()
reader = simple.OpenDataFile(sys.argv[1])
reader.ReadSurfaceFiles = 0
before = status("VmRSS:")
start = time.perf_counter()
reader.UpdatePipeline()
seconds = time.perf_counter() - start
cells = reader.GetClientSideObject().GetOutputDataObject(0).GetNumberOfCells()
print("piece", rank, cells, seconds, status("VmHWM:") - before, flush=True)
simple.Disconnect()
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("volume")
    parser.add_argument("--processes", type=int, nargs="+", default=[1, 2, 4])
    args = parser.parse_args()
    env = dict(os.environ, PYTHONPATH=str(PLUGIN_DIR), PV_PLUGIN_PATH=str(PLUGIN_DIR))
    with tempfile.TemporaryDirectory() as work:
        script = Path(work, "open.py")
        script.write_text(OPEN)
        print("| processes | cells per process | open | peak added memory per process |")
        print("|---|---|---|---|")
        for n in args.processes:
            run = subprocess.run(["mpiexec", "--allow-run-as-root", "--oversubscribe", "-n", str(n),
                                  "pvbatch", "--symmetric", str(script), args.volume],
                                 capture_output=True, text=True, env=env, check=True)
            rows = sorted(line.split()[1:] for line in run.stdout.splitlines() if line.startswith("piece "))
            print(f"| {n} | {', '.join(f'{int(r[1]):,}' for r in rows)} "
                  f"| {max(float(r[2]) for r in rows):.2f} s "
                  f"| {', '.join(f'{int(r[3]) / 2**20:.0f}' for r in rows)} MiB |")


if __name__ == "__main__":
    main()
