"""A solver's mesh to a case: a gmsh mesh written as a case Fortran-style by
a writer of this test, read by rehio.read_case against an independent
reading, written back by rehio.write_case and by meshio.write into cases
that the converter turns into the same .reh files byte for byte; meshio's
reading and writing of cases and what it refuses; and python3 -m rehio
convert to a .vtu file that VTK reads with every tetrahedron.

    python3 meshio_case_test.py --fgrid2reh PROGRAM
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import gmsh
import meshio
import numpy as np
from vtkmodules.util.numpy_support import vtk_to_numpy
from vtkmodules.vtkCommonDataModel import VTK_TETRA
from vtkmodules.vtkIOXML import vtkXMLUnstructuredGridReader

HERE = Path(__file__).resolve().parent
PYTHON = HERE.parent.parent / "python"
sys.path.insert(0, str(PYTHON))
sys.path.insert(0, str(HERE.parent / "paraview"))
sys.path.insert(0, str(HERE))

import case_files  # noqa: E402
import converter  # noqa: E402
import rehio  # noqa: E402

WORK = None


def gmsh_mesh(msh):
    """A block of air with a tower cut out of it, meshed by gmsh with the
    size graded towards the tower, each face a physical surface (ids 1 to
    11) and saved to msh: (points, triangles, surface ids, tetrahedra), the
    points numbered densely in gmsh's order, corners 0-based."""
    gmsh.initialize(["-nt", "1"])
    try:
        gmsh.option.setNumber("General.Verbosity", 1)
        air = gmsh.model.occ.addBox(0, 0, 0, 12, 5, 8)
        tower = gmsh.model.occ.addBox(5, 0, 3, 2, 3.5, 2)
        gmsh.model.occ.cut([(3, air)], [(3, tower)])
        gmsh.model.occ.synchronize()
        surfaces = [tag for _, tag in gmsh.model.getEntities(2)]
        for tag in surfaces:
            gmsh.model.addPhysicalGroup(2, [tag], tag)
        gmsh.model.addPhysicalGroup(3, [tag for _, tag in gmsh.model.getEntities(3)], 100)
        distance = gmsh.model.mesh.field.add("Distance")
        gmsh.model.mesh.field.setNumbers(distance, "SurfacesList", surfaces[-5:])
        size = gmsh.model.mesh.field.add("Threshold")
        for name, value in (("InField", distance), ("SizeMin", 0.35), ("SizeMax", 1.2), ("DistMin", 0.3),
                            ("DistMax", 4)):
            gmsh.model.mesh.field.setNumber(size, name, value)
        gmsh.model.mesh.field.setAsBackgroundMesh(size)
        gmsh.model.mesh.generate(3)
        gmsh.write(str(msh))
        tags, coordinates, _ = gmsh.model.mesh.getNodes()
        number = {int(t): i for i, t in enumerate(tags)}
        points = coordinates.reshape(-1, 3)
        triangles, ids = [], []
        for tag in surfaces:
            _, nodes = gmsh.model.mesh.getElementsByType(2, tag)
            triangles += [number[int(t)] for t in nodes]
            ids += [tag] * (len(nodes) // 3)
        _, nodes = gmsh.model.mesh.getElementsByType(4)
        tetrahedra = [number[int(t)] for t in nodes]
    finally:
        gmsh.finalize()
    return points, np.array(triangles).reshape(-1, 3), np.array(ids), np.array(tetrahedra).reshape(-1, 4)


def flow(points):
    x, y, z = points.T
    density = 1.2 - 0.01 * y
    momentum = np.column_stack([density * 8 * (1 - np.exp(-y)), 0.3 * np.sin(x), 0.2 * np.cos(z)])
    return density, momentum, 2.5e5 + 0.5 * (momentum ** 2).sum(axis=1)


def write_fortran_case(directory, points, triangles, surface_ids, tetrahedra, density, momentum, energy):
    """The case files as a Fortran solver writes them, by this test alone:
    counts (3I10), every column (5E15.7), corners and ids (8I10)."""
    def reals(values):
        values = list(values)
        return "".join("".join("%15.7E" % v for v in values[i:i + 5]) + "\n" for i in range(0, len(values), 5))

    def integers(values):
        values = [int(v) for v in values]
        return "".join("".join("%10d" % v for v in values[i:i + 8]) + "\n" for i in range(0, len(values), 8))

    grid = integers([len(points), len(triangles), len(tetrahedra)]) + "".join(reals(c) for c in points.T)
    grid += integers(triangles.reshape(-1) + 1) + integers(surface_ids) + integers(tetrahedra.reshape(-1) + 1)
    Path(directory, "city.fgrid").write_text(grid)
    columns = [density, *momentum.T, energy]
    Path(directory, "city.fflow").write_text(integers([len(points), 0, 0]) + "".join(reals(c) for c in columns))


def convert(directory):
    status, stdout = converter.convert(directory)
    assert status == 0, f"fgrid2reh failed on {directory}:\n{stdout}"
    return converter.outputs(directory)


def rehio_command(*arguments):
    environment = dict(os.environ, PYTHONPATH=str(PYTHON))
    return subprocess.run([sys.executable, "-m", "rehio", *map(str, arguments)], capture_output=True, text=True,
                          env=environment)


def setUpModule():
    global WORK, GMSH, ORIGINAL
    WORK = Path(tempfile.mkdtemp(prefix="meshio-case-"))
    GMSH = gmsh_mesh(WORK / "mesh.msh")
    ORIGINAL = WORK / "original"
    ORIGINAL.mkdir()
    write_fortran_case(ORIGINAL, *GMSH, *flow(GMSH[0]))


def tearDownModule():
    shutil.rmtree(WORK)


class HeldOutCase(unittest.TestCase):
    def fresh(self, name):
        directory = WORK / name
        shutil.rmtree(directory, ignore_errors=True)
        directory.mkdir()
        return directory

    def test_read_against_an_independent_reading_and_written_back_two_ways(self):
        case = rehio.read_case(ORIGINAL)
        independent = case_files.read_case(ORIGINAL)
        for field in ("points", "triangles", "surface_ids", "density", "momentum", "energy"):
            self.assertTrue(np.array_equal(getattr(case, field), getattr(independent, field)), field)
        self.assertTrue(np.array_equal(case.tetrahedra, independent.tetras))
        # What gmsh made, to the eight digits that the Fortran writer keeps.
        points, triangles, surface_ids, tetrahedra = GMSH
        self.assertTrue(np.array_equal(case.points, np.vectorize(lambda v: float("%15.7E" % v))(points)))
        self.assertTrue(np.array_equal(case.tetrahedra, tetrahedra))
        self.assertTrue(np.array_equal(case.surface_ids, surface_ids))
        self.assertGreater(len(tetrahedra), 2000)

        expected = convert(ORIGINAL)
        written = self.fresh("written")
        rehio.write_case(written, case.points, case.triangles, case.surface_ids, case.tetrahedra, case.density,
                         case.momentum, case.energy)
        self.assertEqual(convert(written), expected)
        through_meshio = self.fresh("through-meshio")
        meshio.write(through_meshio / "city.fgrid", meshio.read(ORIGINAL / "city.fgrid"))
        self.assertEqual(convert(through_meshio), expected)

    def test_complete_volume_holds_the_grids_tetrahedra_along_edges_and_mid_planes(self):
        # A gmsh mesh has tetrahedra with every corner on the domain's faces
        # and cutting planes, which no cell block lists.
        directory = self.fresh("complete")
        for name in ("city.fgrid", "city.fflow"):
            shutil.copy(ORIGINAL / name, directory / name)
        convert(directory)
        case = rehio.read_case(directory)
        volume = rehio.read_volume(directory / "volume.reh", complete=True)
        self.assertGreater(volume.added, 0)
        self.assertEqual(volume.added, volume.unlisted)
        rows = lambda t: np.sort(np.ascontiguousarray(t, np.int64).view([("c", "<i8", 4)]).ravel())  # noqa: E731
        self.assertTrue(np.array_equal(rows(volume.tetras), rows(case.tetrahedra)))
        pieces = [rehio.read_volume_piece(directory / "volume.reh", p, 2, complete=True) for p in range(2)]
        cells = np.concatenate([q.point_ids[q.tetras] for q in pieces])
        self.assertTrue(np.array_equal(rows(cells), rows(case.tetrahedra)))

    def test_meshio_reads_a_case_with_its_flow_and_without(self):
        mesh = meshio.read(ORIGINAL / "city.fgrid")
        case = rehio.read_case(ORIGINAL)
        self.assertEqual([block.type for block in mesh.cells], ["tetra", "triangle"])
        self.assertTrue(np.array_equal(mesh.cells[0].data, case.tetrahedra))
        self.assertTrue(np.array_equal(mesh.cells[1].data, case.triangles))
        self.assertTrue(np.array_equal(mesh.cell_data["SurfaceId"][1], case.surface_ids))
        self.assertTrue(np.all(mesh.cell_data["SurfaceId"][0] == -1))
        self.assertEqual(sorted(mesh.point_data), ["Density", "Energy", "Momentum"])
        self.assertTrue(np.array_equal(mesh.point_data["Momentum"], case.momentum))
        grid_alone = self.fresh("grid-alone")
        shutil.copy(ORIGINAL / "city.fgrid", grid_alone)
        self.assertEqual(meshio.read(grid_alone / "city.fgrid").point_data, {})

    def test_a_gmsh_file_becomes_a_case_once_it_has_a_flow(self):
        mesh = meshio.read(WORK / "mesh.msh")
        target = self.fresh("from-msh") / "city.fgrid"
        with self.assertRaises(meshio.WriteError) as caught:
            meshio.write(target, mesh)
        self.assertEqual(str(caught.exception), f'Unable to write {target}: the mesh has no point data "Density"; '
                                                'no point data "Momentum"; no point data "Energy"')
        self.assertEqual(list(target.parent.iterdir()), [])
        mesh.point_data.update(zip(("Density", "Momentum", "Energy"), flow(mesh.points)))
        meshio.write(target, mesh, reals="%.9g", integers="%10d")
        convert(target.parent)
        case = rehio.read_case(target.parent)
        # Surface ids are gmsh's physical tags, triangle by triangle.
        tags = np.concatenate([mesh.cell_data["gmsh:physical"][i] for i, block in enumerate(mesh.cells)
                               if block.type == "triangle"])
        self.assertTrue(np.array_equal(case.surface_ids, tags))
        self.assertEqual(len(case.tetrahedra), len(GMSH[3]))

    def test_meshes_without_the_parts_of_a_case_are_refused_by_name(self):
        points = np.eye(4, 3)
        tetra, triangle = ("tetra", [[0, 1, 2, 3]]), ("triangle", [[0, 1, 2]])
        fields = dict(zip(("Density", "Momentum", "Energy"), (np.ones(4), np.ones((4, 3)), np.ones(4))))
        table = [
            ("no tetrahedra", meshio.Mesh(points, [triangle], point_data=fields, cell_data={"SurfaceId": [[1]]}),
             'the mesh has no "tetra" cells (its cells: triangle)'),
            ("no triangles", meshio.Mesh(points, [tetra], point_data=fields),
             'the mesh has no "triangle" cells (its cells: tetra)'),
            ("triangles without ids", meshio.Mesh(points, [tetra, triangle], point_data=fields),
             "the mesh has no surface ids of its triangles (cell data SurfaceId, gmsh:physical, medit:ref, "
             "cell_tags, gmsh:geometrical)"),
            ("flat points", meshio.Mesh(points[:, :2], [tetra, triangle], point_data=fields,
                                        cell_data={"gmsh:physical": [[0], [1]]}),
             "the mesh has no points in three dimensions"),
        ]
        directory = self.fresh("refused")
        for name, mesh, message in table:
            with self.subTest(name):
                with self.assertRaises(meshio.WriteError) as caught:
                    meshio.write(directory / "city.fgrid", mesh)
                self.assertIn(message, str(caught.exception))
                self.assertEqual(list(directory.iterdir()), [])


class Command(unittest.TestCase):
    def test_a_case_to_vtu_that_vtk_reads_with_every_tetrahedron(self):
        out = WORK / "case.vtu"
        run = rehio_command("convert", ORIGINAL / "city.fgrid", out)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        reader = vtkXMLUnstructuredGridReader()
        reader.SetFileName(str(out))
        reader.Update()
        grid = reader.GetOutput()
        case = rehio.read_case(ORIGINAL)
        types = vtk_to_numpy(grid.GetCellTypesArray())
        self.assertEqual(int(np.count_nonzero(types == VTK_TETRA)), len(case.tetrahedra))
        self.assertTrue(np.array_equal(vtk_to_numpy(grid.GetPoints().GetData()), case.points))
        connectivity = vtk_to_numpy(grid.GetCells().GetConnectivityArray())
        self.assertTrue(np.array_equal(connectivity[:4 * len(case.tetrahedra)].reshape(-1, 4), case.tetrahedra))
        self.assertTrue(np.array_equal(vtk_to_numpy(grid.GetPointData().GetArray("Density")), case.density))

    def test_a_directory_stands_for_its_case_and_the_vtu_file_back_to_a_case(self):
        back = WORK / "back"
        shutil.rmtree(back, ignore_errors=True)
        back.mkdir()
        for arguments in (("convert", ORIGINAL, WORK / "dir.vtu"),
                          ("convert", WORK / "dir.vtu", back, "--reals", "%23.15E", "--integers", "%10d")):
            run = rehio_command(*arguments)
            self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(Path(back, "city.fgrid").read_text().splitlines()[0][:10], "%10d" % len(GMSH[0]))
        self.assertEqual(convert(back), convert(ORIGINAL))

    def test_refusals_are_one_line_and_status_1(self):
        table = [
            (("convert", ORIGINAL / "city.fgrid", WORK / "out.reh"), "only fgrid2reh writes .reh files"),
            (("convert", ORIGINAL / "none.fgrid", WORK / "out.vtu"), "none.fgrid"),
            (("convert", ORIGINAL / "city.fgrid", WORK / "out.vtu", "--reals", "%.9g"),
             "--reals and --integers are for case files (.fgrid) only"),
        ]
        for arguments, words in table:
            with self.subTest(arguments[-1]):
                run = rehio_command(*arguments)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(len(run.stderr.splitlines()), 1, run.stderr)
                self.assertTrue(run.stderr.startswith("rehio convert: "), run.stderr)
                self.assertIn(words, run.stderr)


if __name__ == "__main__":
    converter.main(__doc__)
