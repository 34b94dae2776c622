"""meshio reading .reh files once rehio is imported: the volume and a surface
of converted cases against their case files read here independently, meshio's
own writer taking the mesh, and a broken file refused with rehio's error
rather than meshio's exit.

    python3 meshio_test.py --cases DIR

DIR holds the cases of tests/paraview/convert_cases.py.
"""

import argparse
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "python"))
sys.path.insert(0, str(HERE.parent / "paraview"))

import case_files  # noqa: E402
import meshio  # noqa: E402
import rehio  # noqa: E402

CASES = None


def volume_records(path):
    """Every tetrahedron record of a volume file, read with numpy alone."""
    data = np.fromfile(path, np.uint8)
    n = int(data[148:152].view("<u4")[0])
    at, records = 152 + 72 * n, []
    while at < len(data):
        k = int(data[at + 48:at + 52].view("<u4")[0])
        records.append(data[at + 52:at + 52 + 16 * k].view("<u4").reshape(k, 4))
        at += 52 + 16 * k
    return np.concatenate(records).astype(np.int64)


class MeshioRead(unittest.TestCase):
    def check_volume(self, name):
        directory = CASES / name
        case = case_files.read_case(directory)
        mesh = meshio.read(str(directory / "volume.reh"))
        self.assertIsInstance(mesh, meshio.Mesh)
        self.assertTrue(np.array_equal(mesh.points, case.points))
        self.assertEqual([block.type for block in mesh.cells], ["tetra"])
        # Every distinct tetrahedron once, at its first listing in the file.
        records = volume_records(directory / "volume.reh")
        keys = np.ascontiguousarray(records).view([("c", "<i8", 4)]).ravel()
        first = np.sort(np.unique(keys, return_index=True)[1])
        self.assertTrue(np.array_equal(mesh.cells[0].data, records[first]))
        self.assertTrue(np.array_equal(mesh.point_data["Density"], case.density))
        self.assertTrue(np.array_equal(mesh.point_data["Energy"], case.energy))
        self.assertTrue(np.array_equal(mesh.point_data["Momentum"], case.momentum))
        self.assertEqual(sorted(mesh.point_data), sorted(rehio.POINT_FIELDS))
        self.assertEqual(len(mesh.cell_data["Block"][0]), len(first))
        return mesh

    def test_volume_of_the_example(self):
        self.check_volume("small")

    def test_volume_of_a_made_case_and_meshio_writes_it(self):
        mesh = self.check_volume("blocks")
        with tempfile.TemporaryDirectory() as work:
            out = Path(work, "volume.vtu")
            mesh.write(out)
            again = meshio.read(out)
        self.assertTrue(np.array_equal(again.points, mesh.points))
        self.assertTrue(np.array_equal(again.cells[0].data, mesh.cells[0].data))
        self.assertTrue(np.array_equal(again.point_data["Density"], mesh.point_data["Density"]))

    def test_surface(self):
        case = case_files.read_case(CASES / "small")
        mesh = meshio.read(CASES / "small" / "surface-1.reh")
        self.assertEqual([block.type for block in mesh.cells], ["triangle"])
        triangles = mesh.cells[0].data
        grid_triangles = case.triangles[case.surface_ids == 1]
        self.assertEqual(len(triangles), 40)
        self.assertTrue(np.array_equal(mesh.points[triangles], case.points[grid_triangles]))
        self.assertTrue(np.array_equal(mesh.point_data["Density"][triangles], case.density[grid_triangles]))
        self.assertEqual(mesh.cell_data["Normal"][0].shape, (40, 3))

    def test_rehio_imported_before_meshio(self):
        # rehio alone loads no meshio; meshio imported afterwards reads .reh files.
        script = ("import sys\n"
                  f"sys.path.insert(0, {str(HERE.parent.parent / 'python')!r})\n"
                  "import rehio\n"
                  "print('meshio' in sys.modules)\n"
                  "import meshio\n"
                  f"print(len(meshio.read({str(CASES / 'small' / 'volume.reh')!r}).cells[0].data))\n")
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout.split()), (0, ["False", "300"]), run.stderr)

    def test_broken_file_raises_rehio_error(self):
        with tempfile.TemporaryDirectory() as work:
            broken = Path(work, "volume.reh")
            broken.write_bytes((CASES / "small" / "volume.reh").read_bytes()[:9000])
            with self.assertRaises(rehio.RehLayoutError) as caught:
                meshio.read(broken)
        self.assertIn("volume.reh: byte 8988: cell block 0, tetrahedron record 9: cut short", str(caught.exception))


def main():
    global CASES
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", type=Path, required=True)
    args, rest = parser.parse_known_args()
    CASES = args.cases.resolve()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
