#!/usr/bin/env python3
"""How long rehio takes to read volume files with long cell block lists, and
its peak memory, beside reh-inspect checking the same files. The files are
made here, once, under bench/cases/rehio-NAME/:

  empty-1m   1,048,576 empty cell blocks (54.5 MB): the quadrants of the unit
             cube each split 18 times, so that the blocks tile it
  empty-4m   4,194,304 empty cell blocks (218 MB), split 20 times
  forged-1m  the first box of empty-1m a million times over, which both
             refuse at the second block

Each file is read by a process of its own, `rehio.read_volume(FILE)` in
python3 and `reh-inspect FILE`, one after the other, --runs times; the table
gives the medians of the wall time and of the peak resident memory of each
(ru_maxrss; python3 with numpy alone starts at about 30 MB), and the median
of rehio's time over reh-inspect's, run by run. With --against DIR, the
rehio of that folder (the python/ of an older tree) reads each file in turn
as well. Needs numpy, as rehio does.

    python3 bench/rehio_block_list.py [--runs 5] [--files empty-1m ...] [--against DIR]
"""

import os
import statistics
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
import bench_lib as lib  # noqa: E402

PYTHON_DIR = lib.REPO / "python"
READ = "import sys; sys.path.insert(0, sys.argv[1]); import rehio\n" \
       "try:\n    rehio.read_volume(sys.argv[2])\nexcept rehio.RehLayoutError as error:\n    print(error)\n"


def quadrants():
    return [(0, 0.5, 0, 1, 0, 0.5), (0, 0.5, 0, 1, 0.5, 1), (0.5, 1, 0, 1, 0, 0.5), (0.5, 1, 0, 1, 0.5, 1)]


def unit_cube_tiling(levels):
    """The leaves, depth first, of the quadrants of the unit cube each split
    levels times; every box of a level has one shape, so one split axis (the
    longest extent, ties to x before y and y before z), and its midpoint is
    exact."""
    import numpy as np
    boxes = np.array(quadrants(), dtype=np.float64)
    for _ in range(levels):
        extent = boxes[0, 1::2] - boxes[0, 0::2]
        axis = 0 if extent[0] >= extent[1] and extent[0] >= extent[2] else \
            1 if extent[1] > extent[0] and extent[1] >= extent[2] else 2
        mid = (boxes[:, 2 * axis] + boxes[:, 2 * axis + 1]) * 0.5
        lower, upper = boxes.copy(), boxes.copy()
        lower[:, 2 * axis + 1] = mid
        upper[:, 2 * axis] = mid
        boxes = np.stack((lower, upper), axis=1).reshape(-1, 6)
    return boxes


def write_empty_blocks(path, boxes):
    """Two points at the cube's corners, then the boxes as empty blocks."""
    import numpy as np
    corners = np.zeros((2, 9))
    corners[1, :3] = 1
    table = np.zeros(len(boxes), dtype=[("box", "<f8", 6), ("k", "<u4")])
    table["box"] = boxes
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        out.write(b"SREH" + corners.min(axis=0).tobytes() + corners.max(axis=0).tobytes())
        out.write(struct.pack("<I", 2) + corners.tobytes())
        out.write(table.tobytes())


FILES = {
    "empty-1m": lambda: unit_cube_tiling(18),
    "empty-4m": lambda: unit_cube_tiling(20),
    "forged-1m": lambda: unit_cube_tiling(18)[:1].repeat(1 << 20, axis=0),
}


def file_path(name):
    return lib.CASES_DIR / f"rehio-{name}" / "volume.reh"


def file_of(name):
    """The file, made by a process of its own: a child forked from this one
    would count the memory that making it took as its own peak."""
    path = file_path(name)
    if not path.is_file():
        lib.log(f"making {path}")
        subprocess.run([sys.executable, __file__, "--make", name], check=True)
    return path


def measure(command):
    """Runs command as a child and takes its peak memory from the kernel's
    accounting of that child alone."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = process.stdout.read()
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_maxrss / 1024, (out + err).decode(errors="replace").strip(), process.returncode


def main():
    if sys.argv[1:2] == ["--make"]:
        write_empty_blocks(file_path(sys.argv[2]), FILES[sys.argv[2]]())
        return
    parser = lib.argument_parser(__doc__, runs_help="runs to take the median of (default 5)",
                                 build_dir_help="build directory holding reh-inspect (default build/bench)")
    parser.set_defaults(runs=5)
    parser.add_argument("--files", nargs="+", choices=sorted(FILES), default=["empty-1m", "empty-4m", "forged-1m"])
    parser.add_argument("--against", type=Path, help="the python/ folder of another rehio to read in turn")
    args = parser.parse_args()
    inspect = Path(args.build_dir) / "src" / "rehcheck" / "reh-inspect"
    if not inspect.is_file():
        sys.exit(f"missing {inspect}: cmake --preset bench && cmake --build --preset bench")
    readers = {"rehio": [sys.executable, "-c", READ, str(PYTHON_DIR)], "reh-inspect": [str(inspect)]}
    if args.against:
        readers["rehio (against)"] = [sys.executable, "-c", READ, str(args.against)]

    print(f"{'file':<10} {'MB':>7} {'reader':<16} {'time s':>7} {'peak MiB':>9} {'/ reh-inspect':>14}  says")
    for name in args.files:
        path = file_of(name)
        size = path.stat().st_size / 1e6
        times = {reader: [] for reader in readers}
        peaks = {reader: [] for reader in readers}
        said = {}
        for _ in range(args.runs):
            # In turn, so that the machine's other work falls on all alike.
            for reader, command in readers.items():
                wall, peak, output, _ = measure(command + [str(path)])
                times[reader].append(wall)
                peaks[reader].append(peak)
                said[reader] = output.splitlines()[-1][:60] if output else ""
        for reader in readers:
            ratio = statistics.median(t / r for t, r in zip(times[reader], times["reh-inspect"]))
            print(f"{name:<10} {size:>7.1f} {reader:<16} {statistics.median(times[reader]):>7.3f} "
                  f"{statistics.median(peaks[reader]):>9.0f} {ratio:>13.2f}x  {said[reader]}")


if __name__ == "__main__":
    main()
