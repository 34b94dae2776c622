#!/usr/bin/python3
"""A case as users make one with gmsh: a city block (a box of air 1000 x 300 x
1000, y up, with box-shaped buildings standing on the ground cut out of it by
OpenCASCADE) meshed by gmsh (Debian's `gmsh` and `python3-gmsh`) with the mesh
size graded toward the buildings and the ground, written as city.fgrid and
city.fflow with smooth flow fields in the number format a solver writes.

    /usr/bin/python3 tools/gmsh_case.py OUTDIR [--size S] [--algorithm delaunay|hxt]
        [--seed N] [--buildings 39] [--reals %15.7E] [--integers %10d]

The mesh size is 6S within 8 of each building, 14S below y = 20 and 40S
elsewhere, gmsh's Box fields blended under Min; S = 0.455 gives about 2.4
million tetrahedra with Delaunay, and HXT makes about 0.8 times as many for
the same S. gmsh meshes on one thread. As a solver hands them over,
the nodes are numbered densely in ascending tag order, and coordinates
within 1e-7 of an outer face are set onto it. Surface ids: 1 the ground, 2
the sky, 3 to 6 the sides (x = 0, x = 1000, z = 0, z = 1000), 10 and up the
buildings.
"""

import argparse
import random
import sys
from pathlib import Path

import numpy as np

DOMAIN = (1000.0, 300.0, 1000.0)
SNAP = 1e-7


def place_buildings(count, seed):
    """Footprints of 20 to 80, heights of 15 to 160, apart from each other and
    from the sides by at least 20."""
    rng = random.Random(seed)
    buildings = []
    while len(buildings) < count:
        dx, dz = rng.uniform(20, 80), rng.uniform(20, 80)
        x0, z0 = rng.uniform(40, DOMAIN[0] - 40 - dx), rng.uniform(40, DOMAIN[2] - 40 - dz)
        height = rng.uniform(15, 160)
        if all(x0 > b[1] + 20 or x0 + dx < b[0] - 20 or z0 > b[4] + 20 or z0 + dz < b[3] - 20
               for b in buildings):
            buildings.append((x0, x0 + dx, height, z0, z0 + dz))
    return buildings


def mesh_city(buildings, size, algorithm):
    """Points, boundary triangles with surface ids and tetrahedra, numbered from 0."""
    import gmsh

    gmsh.initialize(["-noenv"])
    try:
        gmsh.option.setNumber("General.Terminal", 0)
        gmsh.option.setNumber("General.NumThreads", 1)
        gmsh.model.add("city")
        occ = gmsh.model.occ
        air = occ.addBox(0, 0, 0, *DOMAIN)
        solids = [occ.addBox(x0, 0, z0, x1 - x0, h, z1 - z0) for x0, x1, h, z0, z1 in buildings]
        occ.cut([(3, air)], [(3, s) for s in solids])
        occ.synchronize()

        field = gmsh.model.mesh.field
        boxes = []
        for x0, x1, h, z0, z1 in buildings:
            f = field.add("Box")
            for name, value in (("XMin", x0 - 8), ("XMax", x1 + 8), ("YMin", -1), ("YMax", h + 8),
                                ("ZMin", z0 - 8), ("ZMax", z1 + 8), ("VIn", 6 * size), ("VOut", 40 * size)):
                field.setNumber(f, name, value)
            boxes.append(f)
        ground = field.add("Box")
        for name, value in (("XMin", -1), ("XMax", DOMAIN[0] + 1), ("YMin", -1), ("YMax", 20),
                            ("ZMin", -1), ("ZMax", DOMAIN[2] + 1), ("VIn", 14 * size), ("VOut", 40 * size)):
            field.setNumber(ground, name, value)
        boxes.append(ground)
        smallest = field.add("Min")
        field.setNumbers(smallest, "FieldsList", boxes)
        field.setAsBackgroundMesh(smallest)
        for option in ("Mesh.MeshSizeExtendFromBoundary", "Mesh.MeshSizeFromPoints",
                       "Mesh.MeshSizeFromCurvature"):
            gmsh.option.setNumber(option, 0)
        gmsh.option.setNumber("Mesh.Algorithm3D", {"delaunay": 1, "hxt": 10}[algorithm])
        gmsh.model.mesh.generate(3)

        tags, coords, _ = gmsh.model.mesh.getNodes()
        order = np.argsort(tags)
        tags = tags[order]
        points = coords.reshape(-1, 3)[order]
        # Tags to dense numbers in ascending tag order.
        number = np.full(int(tags.max()) + 1, -1, dtype=np.int64)
        number[tags.astype(np.int64)] = np.arange(len(tags))

        types, _, nodes = gmsh.model.mesh.getElements(3)
        tetrahedra = number[np.concatenate([n for t, n in zip(types, nodes) if t == 4]).astype(np.int64)]
        tetrahedra = tetrahedra.reshape(-1, 4)
        triangles, ids = [], []
        for dim, tag in gmsh.model.getEntities(2):
            types, _, nodes = gmsh.model.mesh.getElements(dim, tag)
            for t, n in zip(types, nodes):
                if t != 2:
                    continue
                tri = number[n.astype(np.int64)].reshape(-1, 3)
                triangles.append(tri)
                ids.append(np.full(len(tri), surface_id(gmsh.model.getBoundingBox(dim, tag), buildings)))
        triangles = np.concatenate(triangles)
        surface_ids = np.concatenate(ids)
    finally:
        gmsh.finalize()
    for axis in range(3):
        column = points[:, axis]
        column[np.abs(column) < SNAP] = 0.0
        column[np.abs(column - DOMAIN[axis]) < SNAP] = DOMAIN[axis]
    return points, triangles, surface_ids, tetrahedra


def surface_id(bounds, buildings):
    x0, y0, z0, x1, y1, z1 = bounds
    tol = 1e-6
    if y1 < tol:
        return 1
    if y0 > DOMAIN[1] - tol:
        return 2
    for k, (lo, hi) in enumerate(((x0, x1), (z0, z1))):
        if hi < tol:
            return 3 + 2 * k
        if lo > DOMAIN[2 * k] - tol:
            return 4 + 2 * k
    middle = ((x0 + x1) / 2, (z0 + z1) / 2)
    for b, (bx0, bx1, h, bz0, bz1) in enumerate(buildings):
        if bx0 - tol <= middle[0] <= bx1 + tol and bz0 - tol <= middle[1] <= bz1 + tol:
            return 10 + b
    raise ValueError(f"surface with bounds {bounds} is on no building")


def flow(points, buildings):
    """A wind along x, slower near the ground and behind the buildings, with a
    little swirl."""
    x, y, z = points[:, 0], points[:, 1], points[:, 2]
    wake = np.ones_like(x)
    for bx0, bx1, h, bz0, bz1 in buildings:
        width = bz1 - bz0
        along = 1 / (1 + np.exp(-(x - (bx0 + bx1) / 2) / 8.0))
        behind = np.maximum(0.0, x - bx1) / (2.5 * width)
        across = (z - (bz0 + bz1) / 2) / (0.6 * width)
        above = np.maximum(0.0, y - h) / 10.0
        wake *= 1 - 0.85 * along * np.exp(-behind - across * across - above * above)
    density = 1.2 - 1e-4 * y
    momentum = np.stack([density * 10.0 * (1 - np.exp(-y / 8.0)) * wake,
                         0.3 * np.sin(x / 60.0) * np.cos(z / 80.0),
                         0.5 * np.cos(x / 100.0)], axis=1)
    energy = 250000.0 + 0.5 * (momentum * momentum).sum(axis=1)
    return density, momentum, energy


def case_writer():
    """rehio's writer of case files, from this tree's python/."""
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "python"))
    from rehio import write_case
    return write_case


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("outdir")
    parser.add_argument("--size", type=float, default=0.5, help="S, the unit of the mesh sizes")
    parser.add_argument("--algorithm", choices=("delaunay", "hxt"), default="delaunay")
    parser.add_argument("--seed", type=int, default=1, help="seed of the buildings' placement")
    parser.add_argument("--buildings", type=int, default=39)
    parser.add_argument("--reals", default="%15.7E",
                        help="shortest, %%.17g or %%.9g one a line, %%15.7E or %%23.15E five a line")
    parser.add_argument("--integers", default="%10d", help="free, or %%10d eight a line")
    args = parser.parse_args()
    write_case = case_writer()

    out = Path(args.outdir)
    out.mkdir(parents=True, exist_ok=True)
    buildings = place_buildings(args.buildings, args.seed)
    points, triangles, surface_ids, tetrahedra = mesh_city(buildings, args.size, args.algorithm)
    density, momentum, energy = flow(points, buildings)
    write_case(out, points, triangles, surface_ids, tetrahedra, density, momentum, energy,
               reals=args.reals, integers=args.integers)
    print(f"{out}: {len(points)} points, {len(triangles)} boundary triangles, {len(tetrahedra)} tetrahedra",
          file=sys.stderr)


if __name__ == "__main__":
    main()
