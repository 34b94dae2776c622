"""The case files as a meshio format, registered when rehio is imported:

    mesh = meshio.read("case/city.fgrid")     # with the flow of city.fflow beside it
    meshio.write("case/city.fgrid", mesh)     # writes city.fgrid and city.fflow

Reading gives the points, the cells "tetra" and "triangle", the surface ids
as the triangles' cell data "SurfaceId" (the tetrahedra's entries are -1),
and, where the flow file of the same name lies beside the grid, the point
data "Density", "Momentum" (three components) and "Energy".

Writing takes every "tetra" block and every "triangle" block of a mesh in
their order (blocks of other types, such as gmsh's lines and points, are
left out), the triangles' surface ids from the first cell data of
SURFACE_ID_NAMES that the mesh has (gmsh's physical tags, medit's and
Salome's references), and the point data of FLOW_NAMES; a mesh without one
of them is refused with a message that names every part missing."""

import os

import numpy as np

from .cases import read_flow, read_grid, write_case_files

# Cell data taken as the triangles' surface ids, the first the mesh has.
SURFACE_ID_NAMES = ("SurfaceId", "gmsh:physical", "medit:ref", "cell_tags", "gmsh:geometrical")
FLOW_NAMES = ("Density", "Momentum", "Energy")
NOT_A_SURFACE = -1


def flow_path(grid_path):
    """The flow file beside a grid file: the same name ending in .fflow."""
    return os.path.splitext(str(grid_path))[0] + ".fflow"


def read(filename):
    import meshio
    points, triangles, surface_ids, tetrahedra = read_grid(filename)
    point_data = {}
    flow = flow_path(filename)
    if os.path.lexists(flow):
        density, momentum, energy, _ = read_flow(flow, len(points))
        point_data = {"Density": density, "Momentum": momentum, "Energy": energy}
    cell_data = {"SurfaceId": [np.full(len(tetrahedra), NOT_A_SURFACE, np.int32), surface_ids]}
    return meshio.Mesh(points, [("tetra", tetrahedra), ("triangle", triangles)], point_data=point_data,
                       cell_data=cell_data)


def _surface_ids(mesh, blocks, name):
    ids = [np.asarray(mesh.cell_data[name][i]).reshape(-1) for i in blocks]
    ids = np.concatenate(ids) if ids else np.zeros(0, np.int64)
    # Formats that keep cell data as reals give whole numbers back as such.
    if ids.dtype.kind == "f" and np.all(ids == np.round(ids)):
        ids = ids.astype(np.int64)
    return ids


def write(filename, mesh, reals="shortest", integers="free", flow_header=(0, 0)):
    import meshio
    types = [block.type for block in mesh.cells]
    tetra = [i for i, t in enumerate(types) if t == "tetra"]
    triangle = [i for i, t in enumerate(types) if t == "triangle"]
    name = next((n for n in SURFACE_ID_NAMES if n in mesh.cell_data), None)
    missing = []
    if np.ndim(mesh.points) != 2 or np.shape(mesh.points)[1] != 3:
        missing.append("points in three dimensions")
    if not tetra:
        missing.append('"tetra" cells')
    if not triangle:
        missing.append('"triangle" cells')
    elif name is None:
        missing.append(f"surface ids of its triangles (cell data {', '.join(SURFACE_ID_NAMES)})")
    missing += [f'point data "{field}"' for field in FLOW_NAMES if field not in mesh.point_data]
    if missing:
        # Where cells are missing, those it has may tell why (tetra10, wedge).
        cells = f" (its cells: {', '.join(dict.fromkeys(types))})" if types and not (tetra and triangle) else ""
        raise meshio.WriteError(f"Unable to write {filename}: the mesh has no {'; no '.join(missing)}{cells}")
    tetrahedra = np.concatenate([mesh.cells[i].data for i in tetra])
    triangles = np.concatenate([mesh.cells[i].data for i in triangle])
    write_case_files(filename, flow_path(filename), mesh.points, triangles, _surface_ids(mesh, triangle, name),
                     tetrahedra, mesh.point_data["Density"], mesh.point_data["Momentum"],
                     mesh.point_data["Energy"], reals=reals, integers=integers, flow_header=flow_header)


def register(meshio):
    meshio.register_format("fgrid", [".fgrid"], read, {"fgrid": write})
