#!/usr/bin/env python3
"""What the converter spends beyond the floor, phase by phase: runs the
converter and the holding floor (`parse_floor hold`) once each under
valgrind's callgrind on each case and prints one table per case of the
instructions that each phase of each runs, with the difference and the
difference per tetrahedron. Instruction counts repeat from run to run, however
loaded the machine: they say what the work is, not how long the system takes
over its pages (the kernel's share is not counted).

  python3 bench/phase_table.py [--cases NAME ...] [--dir DIR ...] [--build-dir DIR]
                               [--converter PROGRAM ...] [--json FILE]

By default it runs over the corpus (bench_lib.CORPUS); --converter profiles
other builds too, such as an earlier main's, each a column of its own, the
first one's difference from the floor shown. The floor's phases are its
functions HoldGrid, HoldFlow and WriteFrom; the converter's are ReadGrid,
ReadFlow, ComputeFieldRanges, WriteSurfaceFiles and WriteVolumeFile, of which
WriteCellBlocksOfBoxes is shown apart, also per tetrahedron. Needs Debian's
`valgrind`; takes about a minute per million tetrahedra and program.
"""

import argparse
import json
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


def profile_case(case, converters, parse_floor):
    """Instructions of every phase: one column per converter, then the floor."""
    columns = []
    for converter in converters:
        lib.remove_outputs(case.directory)
        functions, total = callgrind([converter], f"{case.directory}\n\n")
        surface_bytes, volume_bytes = lib.output_bytes(case.directory)
        lib.remove_outputs(case.directory)
        columns.append((functions, total))
    floor, floor_total = callgrind([str(parse_floor), "hold", str(case.directory),
                                    str(surface_bytes + volume_bytes)])
    rows = []
    for label, conv_names, floor_names in ROWS:
        rows.append((label, [phase_sum(f, conv_names) for f, _ in columns], phase_sum(floor, floor_names)))
    rows.append(("whole run", [total for _, total in columns], floor_total))
    return rows


def print_case(case, labels, rows):
    mi = 1e6
    print(f"{case.name}: {case.points} points, {case.tetras} tetrahedra; instructions (millions), "
          f"user space only")
    head = "".join(f"{label[-14:]:>15}" for label in labels)
    print(f"{'phase':<22}{head}{'floor':>11}{'difference':>12}{'per tetrahedron':>17}")
    for label, counts, floor in rows:
        cells = "".join(f"{c / mi:>15.1f}" for c in counts)
        difference = counts[0] - floor
        per_tet = difference / case.tetras if case.tetras else 0.0
        print(f"{label:<22}{cells}{floor / mi:>11.1f}{difference / mi:>+12.1f}{per_tet:>+17.1f}")
    cells = next(counts for label, counts, _ in rows if "cell blocks" in label)
    if case.tetras:
        print(f"{'cell blocks per tetrahedron':<22}" + "".join(f"{c / case.tetras:>15.1f}" for c in cells))
    print()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", nargs="+", choices=sorted(lib.CASES), help="cached cases (default the corpus)")
    parser.add_argument("--dir", nargs="+", default=[], metavar="DIR", help="case directories made elsewhere")
    parser.add_argument("--build-dir", default=str(lib.DEFAULT_BUILD_DIR))
    parser.add_argument("--converter", nargs="+", default=[], metavar="PROGRAM",
                        help="other converters to profile beside the build's, each a column")
    parser.add_argument("--json", metavar="FILE", help="also save the counts as JSON")
    args = parser.parse_args()

    programs = lib.find_programs(Path(args.build_dir))
    names = args.cases or ([] if args.dir else lib.CORPUS)
    cases = [lib.ensure_case(programs, name) for name in names]
    cases += [lib.existing_case(directory) for directory in args.dir]
    converters = [str(programs.converter), *args.converter]
    labels = ["this build", *args.converter]
    saved = []
    for case in cases:
        rows = profile_case(case, converters, programs.parse_floor)
        print_case(case, labels, rows)
        saved.append({"name": case.name, "tetras": case.tetras, "points": case.points, "converters": converters,
                      "rows": [{"phase": label, "converters": counts, "floor": floor}
                               for label, counts, floor in rows]})
    if args.json:
        Path(args.json).write_text(json.dumps({"cases": saved}, indent=1) + "\n")


if __name__ == "__main__":
    main()
