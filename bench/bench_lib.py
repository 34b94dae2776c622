"""Shared pieces of the benchmark drivers: the build's programs, the cached
cases, one timed run of the converter, and the floor measurements.

A run of the converter is timed from outside. It flushes every console line
as it prints it, so each line is timestamped as it arrives on the pipe and
the phases lie between known lines:

  grid reading   reply sent                     -> "Reading Density..."
  flow reading   "Reading Density..."           -> "Computing Min & Max..."
  field ranges   "Computing Min & Max..."       -> "Writing surface files..."
  surface files  "Writing surface files..."     -> 'Writing "<dir>/volume.reh"...'
  volume file    'Writing "<dir>/volume.reh"...' -> "<n> blocks written to disk..."

The flow file is opened right after the grid's last line "Reading
Tetrahedra...." and its header is all that is read before "Reading
Density...", so the grid phase ends at that line.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
CASES_DIR = REPO / "bench" / "cases"
DEFAULT_BUILD_DIR = REPO / "build" / "bench"

PROMPT = "Enter the path where city.fgrid & fflow can be found:"

# The Python that has gmsh's module and numpy: Debian's python3-gmsh and
# python3-numpy are the system's.
SYSTEM_PYTHON = "/usr/bin/python3"

# Cached cases: name -> (generator, its arguments). The corpus looks like
# what users hand over: make_case's blocks, numbered point by point and cell
# by cell; city blocks meshed by gmsh with the mesh size graded toward the
# buildings and the ground (its Delaunay and HXT algorithms), and by TetGen,
# whose numberings follow no spatial order; each written the ways solvers
# write numbers (Fortran's %15.7E and %23.15E five a line, %.17g and %.9g
# one a line, the shortest round trip; integers %10d eight a line or free).
_FORTRAN = ["--reals", "%15.7E", "--integers", "%10d"]
CASES = {
    "tetra-100k": ("make_case", ["--tetras", "100000"]),
    "tetra-1m": ("make_case", ["--tetras", "1000000"]),
    "tetra-6m": ("make_case", ["--tetras", "6000000"]),
    "tetra-30m": ("make_case", ["--tetras", "30000000"]),
    "tetra-150m": ("make_case", ["--tetras", "150000000"]),
    "tetra-6m-fortran": ("make_case", ["--tetras", "6000000", *_FORTRAN]),
    "tetra-30m-e15": ("make_case", ["--tetras", "30000000", "--reals", "%23.15E", "--integers", "%10d"]),
    "gmsh-city": ("gmsh", ["--size", "0.455", "--algorithm", "delaunay", "--seed", "1", *_FORTRAN]),
    "gmsh-city-g17": ("gmsh", ["--size", "0.455", "--algorithm", "delaunay", "--seed", "1",
                               "--reals", "%.17g", "--integers", "free"]),
    "gmsh-hxt-1m": ("gmsh", ["--size", "0.57", "--algorithm", "hxt", "--seed", "2",
                             "--reals", "%.9g", "--integers", "%10d"]),
    "tetgen-city": ("tetgen", ["--max-volume", "0.35"]),
}

# The corpus that the benchmarks run by default, and the larger cases that
# --huge adds.
CORPUS = ["tetra-1m", "tetra-6m", "tetra-6m-fortran", "gmsh-hxt-1m", "gmsh-city", "gmsh-city-g17",
          "tetgen-city"]
HUGE = ["tetra-30m", "tetra-30m-e15"]

PHASES = [
    # (key, label, mark that starts it, mark that ends it)
    ("grid", "grid reading", "start", "flow"),
    ("flow", "flow reading", "flow", "ranges"),
    ("ranges", "field ranges", "ranges", "surfaces"),
    ("surfaces", "surface files", "surfaces", "volume"),
    ("volume", "volume file", "volume", "done"),
]

_BLOCKS_LINE = re.compile(r"-?\d+ blocks written to disk\.\.\.")


def argument_parser(description, runs_help="runs to take the median of (default 3)",
                    build_dir_help="build directory holding fgrid2reh (default build/bench)"):
    """A parser with the options every driver takes: --runs and --build-dir."""
    parser = argparse.ArgumentParser(description=description,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3, help=runs_help)
    parser.add_argument("--build-dir", default=DEFAULT_BUILD_DIR, help=build_dir_help)
    return parser


def log(message):
    print(message, file=sys.stderr, flush=True)


@dataclass
class Programs:
    converter: Path
    make_case: Path
    parse_floor: Path


def find_programs(build_dir, need_converter=True):
    build_dir = Path(build_dir)
    programs = Programs(
        converter=build_dir / "fgrid2reh",
        make_case=build_dir / "tools" / "make_case",
        parse_floor=build_dir / "bench" / "parse_floor",
    )
    wanted = [programs.make_case, programs.parse_floor]
    if need_converter:
        wanted.append(programs.converter)
    missing = [str(p) for p in wanted if not p.is_file()]
    if missing:
        sys.exit(
            "missing programs: " + ", ".join(missing) + "\n"
            "build them first: cmake --preset bench && cmake --build --preset bench"
        )
    return programs


@dataclass
class Case:
    name: str
    directory: Path
    points: int
    triangles: int
    tetras: int
    grid_bytes: int
    flow_bytes: int

    @property
    def text_bytes(self):
        return self.grid_bytes + self.flow_bytes


def _read_counts(grid_path):
    with open(grid_path, "rb") as f:
        head = f.read(256).split()
    return int(head[0]), int(head[1]), int(head[2])


def existing_case(directory):
    """A case that someone else made, in a directory of its own."""
    directory = Path(directory).resolve()
    grid = directory / "city.fgrid"
    flow = directory / "city.fflow"
    if not grid.is_file() or not flow.is_file():
        sys.exit(f"{directory}: no city.fgrid and city.fflow there")
    points, triangles, tetras = _read_counts(grid)
    return Case(directory.name, directory, points, triangles, tetras,
                grid.stat().st_size, flow.stat().st_size)


def case_kind(name):
    """The kind of mesh of a cached case, one line of the scale picture
    each; a case from elsewhere has its own."""
    if name not in CASES:
        return name
    generator, args = CASES[name]
    if generator == "gmsh":
        return "gmsh city, " + ("HXT" if "hxt" in args else "Delaunay")
    return {"make_case": "make_case block", "tetgen": "TetGen city"}[generator]


def _generate(programs, name, directory):
    generator, args = CASES[name]
    tools = REPO / "tools"
    command = {
        "make_case": [str(programs.make_case), str(directory), *args],
        "gmsh": [SYSTEM_PYTHON, str(tools / "gmsh_case.py"), str(directory), *args],
        "tetgen": [SYSTEM_PYTHON, str(tools / "tetgen_case.py"), str(directory), *args],
    }[generator]
    log(f"{name}: generating with {generator} {' '.join(args)}")
    directory.mkdir(parents=True, exist_ok=True)
    subprocess.run(command, check=True, stdout=sys.stderr)


def ensure_case(programs, name, regenerate=False):
    """The cached case of that name, generated when it is missing or was made
    with other arguments. A stamp written after the generator succeeds marks
    a complete case."""
    made_with = list(CASES[name])
    directory = CASES_DIR / name
    stamp = directory / "case.json"
    grid = directory / "city.fgrid"
    flow = directory / "city.fflow"
    current = None
    if stamp.is_file():
        try:
            current = json.loads(stamp.read_text())
        except ValueError:
            current = None
    if regenerate or current != made_with or not grid.is_file() or not flow.is_file():
        stamp.unlink(missing_ok=True)
        _generate(programs, name, directory)
        stamp.write_text(json.dumps(made_with))
    points, triangles, tetras = _read_counts(grid)
    return Case(name, directory, points, triangles, tetras,
                grid.stat().st_size, flow.stat().st_size)


def output_files(directory):
    directory = Path(directory)
    return sorted(directory.glob("surface-*.reh")), directory / "volume.reh"


def remove_outputs(directory):
    surfaces, volume = output_files(directory)
    for path in surfaces + [volume]:
        path.unlink(missing_ok=True)


def output_bytes(directory):
    """(bytes of all surface files, bytes of the volume file)."""
    surfaces, volume = output_files(directory)
    surface_bytes = sum(p.stat().st_size for p in surfaces)
    volume_bytes = volume.stat().st_size if volume.is_file() else 0
    return surface_bytes, volume_bytes


@dataclass
class RunResult:
    marks: dict  # mark -> seconds after the reply was sent
    exit_status: int
    peak_rss_bytes: int
    process_seconds: float  # the whole process, from its start to its end
    lines: list = field(default_factory=list)
    stderr: str = ""

    def phase_seconds(self, key):
        for k, _, begin, end in PHASES:
            if k == key:
                return self.marks[end] - self.marks[begin]
        raise KeyError(key)


def _mark_of(line):
    if line == "Reading Density...":
        return "flow"
    if line == "Computing Min & Max...":
        return "ranges"
    if line == "Writing surface files...":
        return "surfaces"
    if line.startswith('Writing "') and line.endswith('volume.reh"...'):
        return "volume"
    if _BLOCKS_LINE.fullmatch(line):
        return "done"
    return None


def run_converter(converter, directory, stop_at=None):
    """One run of the converter on the case in directory, the reply typed on
    standard input. With stop_at, the run is killed as soon as that mark's
    line arrives (used to time the reading alone)."""
    reply = str(directory)
    if len(reply) > 127 or any(c.isspace() for c in reply):
        sys.exit(f"case directory unusable as a typed reply (blank or over 127 characters): {reply}")
    with tempfile.TemporaryFile() as err:
        launched = time.perf_counter()
        process = subprocess.Popen([str(converter)], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=err)
        marks = {}
        lines = []
        start = None
        for raw in iter(process.stdout.readline, b""):
            now = time.perf_counter()
            line = raw.decode(errors="replace").rstrip("\r\n")
            lines.append(line)
            if start is None:
                if line == PROMPT:
                    try:
                        # The directory, then the Enter of the closing pause.
                        process.stdin.write((reply + "\n\n").encode())
                        process.stdin.close()
                    except BrokenPipeError:
                        pass
                    start = time.perf_counter()
                    marks["start"] = 0.0
                continue
            mark = _mark_of(line)
            if mark is not None and mark not in marks:
                marks[mark] = now - start
                if mark == stop_at:
                    process.kill()
                    break
        process.stdout.close()
        if process.stdin and not process.stdin.closed:
            process.stdin.close()
        _, status, usage = os.wait4(process.pid, 0)
        ended = time.perf_counter()
        process.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        stderr = err.read().decode(errors="replace")
    # Linux reports ru_maxrss in kilobytes.
    return RunResult(marks, process.returncode, usage.ru_maxrss * 1024, ended - launched, lines, stderr)


def check_run(result, needed_marks, complete=True):
    missing = [m for m in needed_marks if m not in result.marks]
    failed = complete and (result.exit_status != 0 or "Complete!" not in result.lines)
    if missing or failed:
        tail = "\n".join(result.lines[-15:])
        sys.exit(f"the converter run failed (exit status {result.exit_status}, "
                 f"missing lines for {missing}):\n{tail}\n{result.stderr}")


def _floor_seconds(command):
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    return float(out[out.index("seconds") + 1])


def floor_scan_seconds(programs, directory):
    return _floor_seconds([str(programs.parse_floor), "scan", str(directory)])


def floor_write_seconds(programs, directory, byte_count):
    return _floor_seconds([str(programs.parse_floor), "write", str(directory), str(byte_count)])


def floor_hold(programs, directory, byte_count):
    """The floor that holds the mesh, timed as a whole process as the
    converter is: (seconds, peak resident bytes)."""
    launched = time.perf_counter()
    process = subprocess.Popen([str(programs.parse_floor), "hold", str(directory), str(byte_count)],
                               stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - launched
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"parse_floor hold failed on {directory}")
    return seconds, usage.ru_maxrss * 1024


def median(values):
    return statistics.median(values)


def mb(byte_count):
    return byte_count / 1e6


def rate(byte_count, seconds):
    return mb(byte_count) / seconds if seconds > 0 else float("inf")
