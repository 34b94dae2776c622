"""The .reh files as a meshio format: meshio.read("case/volume.reh") gives the
points, the "tetra" cells (each tetrahedron once) and the point fields;
meshio.read("case/surface-3.reh") the surface's points, "triangle" cells and
fields. Registered when rehio is imported, with the case files'
format (meshio_case); meshio's writers then take it anywhere."""

from .files import RehSurface, read_reh


def read(path):
    content = read_reh(path)
    if isinstance(content, RehSurface):
        cells, cell_data = [("triangle", content.triangles)], {"Normal": [content.normals]}
    else:
        cells, cell_data = [("tetra", content.tetras)], {"Block": [content.blocks]}
    import meshio
    return meshio.Mesh(content.points, cells, point_data=dict(content.fields), cell_data=cell_data)


def refuse_writing(filename, mesh, **_options):
    import meshio
    raise meshio.WriteError(f"Unable to write {filename}: only fgrid2reh writes .reh files; write the case "
                            "(DIR/city.fgrid) and convert it with fgrid2reh")


def register(meshio):
    # Reading only: the converter alone writes .reh files.
    meshio.register_format("reh", [".reh"], read, {"reh": refuse_writing})
    from . import meshio_case
    meshio_case.register(meshio)
