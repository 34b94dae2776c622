#!/usr/bin/env python3
"""What the converter spends beyond the floor, phase by phase: runs the
converter and the holding floor (`parse_floor hold`) once each under
valgrind's callgrind on one case and prints one table of the instructions
that each phase of each runs, with the difference and the difference per
tetrahedron. Instruction counts repeat from run to run, however loaded the
machine: they say what the work is, not how long the system takes over its
pages (the kernel's share is not counted).

  python3 bench/phase_table.py [--case tetra-6m | --dir DIR] [--build-dir DIR] [--converter PROGRAM]

The floor's phases are its functions HoldGrid, HoldFlow and WriteFrom; the
converter's are ReadGrid, ReadFlow, ComputeFieldRanges, WriteSurfaceFiles and
WriteVolumeFile, of which WriteCellBlocksOfBoxes is shown apart. Needs
Debian's `valgrind`; takes about a minute per million tetrahedra.
"""

import argparse
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# No __pycache__ beside the sources.
sys.dont_write_bytecode = True
import bench_lib as lib  # noqa: E402

# Rows: the phase, the converter's functions, the floor's.
ROWS = [
    ("grid reading", ["ReadGrid"], ["HoldGrid"]),
    ("flow reading", ["ReadFlow"], ["HoldFlow"]),
    ("field ranges", ["ComputeFieldRanges"], []),
    ("surface files", ["WriteSurfaceFiles"], []),
    ("volume file", ["WriteVolumeFile"], []),
    ("  of it: cell blocks", ["WriteCellBlocksOfBoxes"], []),
    ("writing (floor)", [], ["WriteFrom"]),
]


def callgrind(command, stdin_text=None):
    """The inclusive instructions of every function of one run, and the total."""
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / "callgrind.out"
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                       input=stdin_text, text=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out)],
                              capture_output=True, text=True, check=True).stdout
    functions = {}
    total = 0
    for line in text.splitlines():
        match = re.match(r"\s*([\d,]+) \([^)]*\)\s+(.*)", line)
        if not match:
            continue
        count = int(match.group(1).replace(",", ""))
        name = match.group(2)
        if name.startswith("PROGRAM TOTALS"):
            total = count
            continue
        # file:function(arguments) [object]: the function's own name.
        found = re.search(r":(?:\(anonymous namespace\)::)?(\w+)(?:\[abi:\w+\])?\(", name)
        if found:
            functions[found.group(1)] = max(functions.get(found.group(1), 0), count)
    return functions, total


def phase_sum(functions, names):
    return sum(functions.get(name, 0) for name in names)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--case", default="tetra-6m", help="a cached case (default tetra-6m)")
    parser.add_argument("--dir", help="a case directory instead, such as a TetGen mesh")
    parser.add_argument("--build-dir", default=str(lib.DEFAULT_BUILD_DIR))
    parser.add_argument("--converter", help="the converter to profile (default the build's)")
    args = parser.parse_args()

    programs = lib.find_programs(Path(args.build_dir))
    case = lib.existing_case(args.dir) if args.dir else lib.ensure_case(programs, args.case)
    converter = args.converter or str(programs.converter)

    lib.remove_outputs(case.directory)
    conv, conv_total = callgrind([converter], f"{case.directory}\n\n")
    surface_bytes, volume_bytes = lib.output_bytes(case.directory)
    lib.remove_outputs(case.directory)
    floor, floor_total = callgrind([str(programs.parse_floor), "hold", str(case.directory),
                                    str(surface_bytes + volume_bytes)])

    mi = 1e6
    print(f"{case.name}: {case.points} points, {case.tetras} tetrahedra; instructions (millions), "
          f"user space only")
    print(f"{'phase':<22}{'converter':>11}{'floor':>11}{'difference':>12}{'per tetrahedron':>17}")
    rows = [(label, phase_sum(conv, c), phase_sum(floor, f)) for label, c, f in ROWS]
    rows.append(("whole run", conv_total, floor_total))
    for label, c, f in rows:
        per_tet = (c - f) / case.tetras if case.tetras else 0.0
        print(f"{label:<22}{c / mi:>11.1f}{f / mi:>11.1f}{(c - f) / mi:>+12.1f}{per_tet:>+17.1f}")


if __name__ == "__main__":
    main()
