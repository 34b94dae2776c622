"""What the ParaView tests compare the reader with: the case files of a
converted case and reh-inspect's summary of its output files."""

import re
import subprocess
from dataclasses import dataclass
from pathlib import Path

import numpy as np


@dataclass
class Case:
    points: np.ndarray      # (N, 3) X, Y, Z
    triangles: np.ndarray   # (T, 3) 0-based corners
    surface_ids: np.ndarray  # (T,)
    tetras: np.ndarray      # (K, 4) 0-based corners
    density: np.ndarray
    momentum: np.ndarray    # (N, 3)
    energy: np.ndarray


def read_case(directory):
    """city.fgrid and city.fflow of a case written in plain decimal numbers
    (as make_case and the examples write them)."""
    grid = np.fromstring(Path(directory, "city.fgrid").read_text(), dtype=np.float64, sep=" ")
    n, t, k = (int(v) for v in grid[:3])
    at = 3
    coordinates = grid[at:at + 3 * n].reshape(3, n).T
    at += 3 * n
    triangles = grid[at:at + 3 * t].reshape(t, 3).astype(np.int64) - 1
    at += 3 * t
    surface_ids = grid[at:at + t].astype(np.int64)
    at += t
    tetras = grid[at:at + 4 * k].reshape(k, 4).astype(np.int64) - 1
    flow = np.fromstring(Path(directory, "city.fflow").read_text(), dtype=np.float64, sep=" ")
    assert int(flow[0]) == n, "the flow file is for another grid"
    columns = flow[3:3 + 5 * n].reshape(5, n)
    return Case(points=np.ascontiguousarray(coordinates), triangles=triangles,
                surface_ids=surface_ids, tetras=tetras, density=columns[0],
                momentum=np.ascontiguousarray(columns[1:4].T), energy=columns[4])


_COUNTS = {
    "surface": re.compile(r"  vertices (\d+), triangles (\d+), zero normals (\d+)"),
    "volume": re.compile(r"  points (\d+), cell blocks (\d+), tetrahedron records (\d+)"),
}
_REPEATS = re.compile(r"\((\d+) listings beyond their first\)")
_RANGE = re.compile(r"  (\w+) +(\S+) +(\S+)$")


def inspect_summary(reh_inspect, files):
    """reh-inspect's summary of files, by path: kind, counts, the listings of
    tetrahedra beyond their first, and the header's ranges (field -> (minimum, maximum)) where it prints them."""
    run = subprocess.run([str(reh_inspect)] + [str(f) for f in files], capture_output=True,
                         text=True)
    assert run.returncode == 0, f"reh-inspect refused the files: {run.stderr}"
    summary, current = {}, None
    for line in run.stdout.splitlines():
        head = re.match(r"(.*): (surface|volume) file, (\d+) bytes", line)
        if head:
            current = {"kind": head.group(2), "size": int(head.group(3)), "ranges": {},
                       "repeats": 0}
            summary[head.group(1)] = current
            continue
        repeats = _REPEATS.search(line)
        if repeats:
            current["repeats"] = int(repeats.group(1))
        counts = _COUNTS[current["kind"]].match(line)
        if counts:
            current["counts"] = tuple(int(v) for v in counts.groups())
            continue
        limits = _RANGE.match(line)
        if limits and limits.group(1) != "field":
            current["ranges"][limits.group(1)] = (float(limits.group(2)), float(limits.group(3)))
    return summary


def sorted_rows(tetras):
    """Tetrahedra (K, 4) as rows in one order, so that two lists compare as
    multisets: the same tetrahedra, each as often."""
    rows = np.ascontiguousarray(np.asarray(tetras, np.int64))
    return rows[np.lexsort(rows.T[::-1])]


def tetra_volumes(points, tetras):
    """The volume of each tetrahedron (K, 4) of points (N, 3)."""
    a, b, c, d = (points[tetras[:, i]] for i in range(4))
    return np.abs(np.einsum("ij,ij->i", b - a, np.cross(c - a, d - a))) / 6


def inspect_fault(reh_inspect, path):
    """reh-inspect's one line for a file that breaks its layout."""
    run = subprocess.run([str(reh_inspect), str(path)], capture_output=True, text=True)
    assert run.returncode == 1, f"reh-inspect gave status {run.returncode}: {run.stderr}"
    return run.stderr.strip()
