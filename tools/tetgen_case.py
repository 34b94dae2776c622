#!/usr/bin/env python3
"""A case from a real unstructured mesh: a small city block (a box of air with
buildings cut out of it) meshed by TetGen (Debian's `tetgen`), written as
city.fgrid and city.fflow with smooth flow fields. The boundary faces keep
TetGen's facet markers as surface ids: 1 ground, 2 sky, 3 to 6 the sides, 10
and up the buildings.

    python3 tools/tetgen_case.py OUTDIR [--max-volume 2.0] [--quality 1.4]
                                 [--reals STYLE] [--integers STYLE]

Used to check the converter on meshes that no structured generator makes.
The case is written by rehio.write_case, in its styles of numbers: reals
"shortest" (the default), "%.17g", "%.9g", "%15.7E" or "%23.15E"; integers
"free" (the default) or "%10d".
"""

import argparse
import math
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
import rehio  # noqa: E402
from rehio.case_text import INTEGER_STYLES, REAL_STYLES  # noqa: E402

DOMAIN = (0.0, 120.0, 0.0, 40.0, 0.0, 100.0)  # x, y (up), z
BUILDINGS = [  # x0, x1, height, z0, z1
    (20.0, 35.0, 25.0, 15.0, 40.0),
    (55.0, 70.0, 12.5, 30.0, 45.0),
    (80.0, 100.0, 31.0, 60.0, 85.0),
]


def box_facets(x0, x1, y0, y1, z0, z1, first, markers):
    """Corner points and quadrilateral facets of a box, points numbered from first."""
    corners = [(x, y, z) for y in (y0, y1) for z in (z0, z1) for x in (x0, x1)]
    n = lambda i: first + i  # noqa: E731
    faces = [
        ((n(0), n(1), n(3), n(2)), markers[0]),  # y0
        ((n(4), n(5), n(7), n(6)), markers[1]),  # y1
        ((n(0), n(2), n(6), n(4)), markers[2]),  # x0
        ((n(1), n(3), n(7), n(5)), markers[3]),  # x1
        ((n(0), n(1), n(5), n(4)), markers[4]),  # z0
        ((n(2), n(3), n(7), n(6)), markers[5]),  # z1
    ]
    return corners, faces


def write_poly(path):
    points, facets, holes = [], [], []
    x0, x1, y0, y1, z0, z1 = DOMAIN
    corners, faces = box_facets(x0, x1, y0, y1, z0, z1, 1, [1, 2, 3, 4, 5, 6])
    points += corners
    facets += faces
    # The buildings stand on a thin layer of air above the ground, so that each
    # is a closed hole of its own.
    for b, (bx0, bx1, height, bz0, bz1) in enumerate(BUILDINGS):
        corners, faces = box_facets(bx0, bx1, y0 + 0.75, height, bz0, bz1, len(points) + 1,
                                    [10 + b] * 6)
        points += corners
        facets += faces
        holes.append(((bx0 + bx1) / 2, height / 2, (bz0 + bz1) / 2))
    lines = [f"{len(points)} 3 0 0"]
    lines += [f"{i + 1} {x} {y} {z}" for i, (x, y, z) in enumerate(points)]
    lines.append(f"{len(facets)} 1")
    for corners, marker in facets:
        lines.append(f"1 0 {marker}")
        lines.append("4 " + " ".join(map(str, corners)))
    lines.append(f"{len(holes)}")
    lines += [f"{i + 1} {x} {y} {z}" for i, (x, y, z) in enumerate(holes)]
    lines.append("0")
    path.write_text("\n".join(lines) + "\n")


def wake(x, y, z):
    """The wind's slowing by the buildings: it sets in along a building,
    is strongest just downwind of it, and fades with the distance behind it,
    sideways and above its roof."""
    factor = 1.0
    for bx0, bx1, height, bz0, bz1 in BUILDINGS:
        width = bz1 - bz0
        along = 1 / (1 + math.exp(-(x - (bx0 + bx1) / 2) / 4.0))
        behind = max(0.0, x - bx1) / (2.5 * width)
        across = (z - (bz0 + bz1) / 2) / (0.6 * width)
        above = max(0.0, y - height) / 5.0
        factor *= 1 - 0.85 * along * math.exp(-behind - across * across - above * above)
    return factor


def read_table(path):
    rows = [line.split() for line in path.read_text().splitlines()
            if line.strip() and not line.lstrip().startswith("#")]
    return rows[0], rows[1:]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("outdir")
    parser.add_argument("--max-volume", type=float, default=2.0, help="largest tetrahedron volume")
    parser.add_argument("--quality", type=float, default=1.4, help="radius-edge ratio bound")
    parser.add_argument("--reals", choices=list(REAL_STYLES), default="shortest",
                        help="how the reals are written (default: shortest)")
    parser.add_argument("--integers", choices=list(INTEGER_STYLES), default="free",
                        help="how the integers are written (default: free)")
    args = parser.parse_args()
    out = Path(args.outdir)
    out.mkdir(parents=True, exist_ok=True)

    with tempfile.TemporaryDirectory() as work:
        poly = Path(work) / "city.poly"
        write_poly(poly)
        subprocess.run(["tetgen", f"-pq{args.quality}a{args.max_volume}fQ", str(poly)], check=True)
        node_head, nodes = read_table(Path(work) / "city.1.node")
        _, tets = read_table(Path(work) / "city.1.ele")
        _, faces = read_table(Path(work) / "city.1.face")

    # TetGen numbers from the first index of its input, 1 here.
    points = np.array([[float(v) for v in r[1:4]] for r in nodes])
    boundary = [r for r in faces if len(r) >= 5 and int(r[4]) != 0]
    triangles = np.array([[int(v) for v in r[1:4]] for r in boundary], dtype=np.int64).reshape(-1, 3) - 1
    surface_ids = np.array([int(r[4]) for r in boundary], dtype=np.int64)
    tetrahedra = np.array([[int(v) for v in r[1:5]] for r in tets], dtype=np.int64).reshape(-1, 4) - 1

    # A wind along x, slowed near the ground and behind the buildings, with a
    # little swirl.
    xs, ys, zs = points.T.tolist()
    density = [1.2 - 0.001 * y for y in ys]
    u = [d * 10.0 * (1 - math.exp(-y / 8.0)) * wake(x, y, z)
         for d, x, y, z in zip(density, xs, ys, zs)]
    v = [0.3 * math.sin(x / 15.0) * math.cos(z / 20.0) for x, z in zip(xs, zs)]
    w = [0.5 * math.cos(x / 25.0) for x in xs]
    energy = [250000.0 + 0.5 * (a * a + b * b + c * c) for a, b, c in zip(u, v, w)]
    rehio.write_case(out, points, triangles, surface_ids, tetrahedra, np.array(density),
                     np.column_stack([u, v, w]), np.array(energy), reals=args.reals, integers=args.integers)
    print(f"{out}: {len(nodes)} points, {len(boundary)} boundary triangles, {len(tets)} tetrahedra",
          file=sys.stderr)


if __name__ == "__main__":
    main()
