"""The reader plugin in pvbatch, started as the README says (through
reh-paraview), on converted cases: what ParaView shows of
every file against reh-inspect's summary and the case files, a single surface
file, volume.reh without the surfaces, a broken file (one error, no data,
ParaView goes on), FIFOs, directories, notes and damaged or forged files at
the names it opens (one warning or error each, the rest of the case shown,
no wait), and a picture of a case that is not blank.

    pvbatch pvbatch_test.py --cases DIR --reh-inspect PROGRAM --picture OUT.png

Run it on a display (run_headless.py). DIR holds the cases of convert_cases.py.
"""

import argparse
import contextlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
TOOLS = HERE.parent.parent / "tools"
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(TOOLS))

import case_files  # noqa: E402
from paraview import servermanager, simple  # noqa: E402
from vtkmodules.numpy_interface import dataset_adapter as dsa  # noqa: E402
from vtkmodules.vtkCommonCore import vtkOutputWindow, vtkStringOutputWindow  # noqa: E402
from vtkmodules.vtkIOImage import vtkPNGReader  # noqa: E402

ARGS = None
POINT_FIELDS = ["Density", "Energy", "Momentum", "MomentumMagnitude", "Velocity"]


def fetch(path, **properties):
    reader = simple.OpenDataFile(str(path))
    assert reader is not None, f"ParaView has no reader for {path}: is the plugin loaded?"
    for name, value in properties.items():
        setattr(reader, name, value)
    reader.UpdatePipeline()
    data = servermanager.Fetch(reader)
    simple.Delete(reader)
    return data


class Plugin(unittest.TestCase):
    def test_loaded_from_plugin_path(self):
        proxy = servermanager.ProxyManager().GetPrototypeProxy("sources", "RehReader")
        self.assertIsNotNone(proxy, "RehReader is not loaded: start pvbatch through tools/paraview/reh-paraview")




class WholeCase(unittest.TestCase):
    """volume.reh opened with its surfaces, as one multiblock dataset."""

    def check_case(self, name):
        directory = ARGS.cases / name
        case = case_files.read_case(directory)
        volume_path = directory / "volume.reh"
        surface_ids = sorted(int(p.stem.split("-")[1]) for p in directory.glob("surface-*.reh"))
        surface_paths = [directory / f"surface-{i}.reh" for i in surface_ids]
        summary = case_files.inspect_summary(ARGS.reh_inspect, [volume_path] + surface_paths)

        data = fetch(volume_path)
        self.assertEqual(data.GetClassName(), "vtkMultiBlockDataSet")
        names = [data.GetMetaData(i).Get(data.NAME()) for i in range(data.GetNumberOfBlocks())]
        # Surfaces without triangles are left out, and counted.
        empty = [i for i, path in zip(surface_ids, surface_paths) if summary[str(path)]["counts"][1] == 0]
        surface_ids = [i for i in surface_ids if i not in empty]
        surface_paths = [directory / f"surface-{i}.reh" for i in surface_ids]
        self.assertEqual(names, ["volume"] + [f"surface_{i}" for i in surface_ids])
        self.assertEqual(data.GetFieldData().GetArray("EmptySurfaceFiles").GetValue(0), len(empty))

        volume = dsa.WrapDataObject(data.GetBlock(0))
        points, blocks, records = summary[str(volume_path)]["counts"]
        repeats = summary[str(volume_path)]["repeats"]
        # Each listed tetrahedron once (the records less the listings beyond
        # the first), then those of the grid that no block lists, in block -1.
        listed = records - repeats
        self.assertEqual(volume.GetNumberOfCells(), len(case.tetras))
        self.assertEqual(int(np.count_nonzero(volume.CellData["Block"] >= 0)), listed)
        self.assertLessEqual(volume.GetNumberOfPoints(), points)
        self.assertEqual(int(volume.CellData["Block"].max()) + 1, blocks)
        self.assertEqual(sorted(volume.PointData.keys()), sorted(POINT_FIELDS + ["GlobalPointIds"]))
        ids = volume.PointData["GlobalPointIds"]
        self.assertTrue(np.array_equal(volume.Points, case.points[ids]))
        self.assertTrue(np.array_equal(volume.PointData["Density"], case.density[ids]))
        self.assertTrue(np.array_equal(volume.PointData["Energy"], case.energy[ids]))
        self.assertTrue(np.array_equal(volume.PointData["Momentum"], case.momentum[ids]))
        self.assertTrue(np.array_equal(volume.PointData["MomentumMagnitude"],
                                       np.linalg.norm(case.momentum[ids], axis=1)))
        # The header's ranges are not offered for colouring: no field array holds them.
        for name in ("HeaderMinimum", "HeaderMaximum"):
            self.assertIsNone(volume.VTKObject.GetFieldData().GetArray(name), name)
        # The grid's tetrahedra that no cell block lists, in the volume's information.
        unlisted = volume.GetFieldData().GetArray("UnlistedTetrahedra")
        self.assertEqual(unlisted.GetValue(0), len(case.tetras) - listed)
        self.assertEqual(volume.GetFieldData().GetArray("AddedFromGrid").GetValue(0), len(case.tetras) - listed)
        # The cells are the grid's tetrahedra, each once, with their corners in order.
        corners = volume.VTKObject.GetCells().GetConnectivityArray()
        cells = ids[dsa.vtkDataArrayToVTKArray(corners).reshape(-1, 4)]
        self.assertTrue(np.array_equal(case_files.sorted_rows(cells), case_files.sorted_rows(case.tetras)))
        self.assertTrue(np.all(volume.CellTypes == 10))

        for i, (sid, path) in enumerate(zip(surface_ids, surface_paths), start=1):
            surface = dsa.WrapDataObject(data.GetBlock(i))
            self.assertEqual(surface.GetClassName(), "vtkPolyData")
            v, t, zero = summary[str(path)]["counts"]
            self.assertEqual((surface.GetNumberOfPoints(), surface.GetNumberOfCells()), (v, t), path)
            self.assertEqual(sorted(surface.PointData.keys()), sorted(POINT_FIELDS))
            self.assertEqual(surface.FieldData["SurfaceId"][0], sid)
            triangles = dsa.vtkDataArrayToVTKArray(
                surface.VTKObject.GetPolys().GetConnectivityArray()).reshape(-1, 3)
            grid_triangles = case.triangles[case.surface_ids == sid]
            self.assertTrue(np.array_equal(surface.Points[triangles], case.points[grid_triangles]))
            self.assertTrue(np.array_equal(surface.PointData["Density"][triangles],
                                           case.density[grid_triangles]))
            lengths = np.linalg.norm(surface.CellData["Normal"], axis=1)
            self.assertEqual(int(np.count_nonzero(lengths == 0)), zero)

    def test_example_case(self):
        self.check_case("small")

    def test_case_with_bisected_blocks(self):
        self.check_case("blocks")


class OneFile(unittest.TestCase):
    def test_surface_file_alone(self):
        data = fetch(ARGS.cases / "small" / "surface-1.reh")
        self.assertEqual(data.GetClassName(), "vtkPolyData")
        self.assertEqual((data.GetNumberOfPoints(), data.GetNumberOfCells()), (30, 40))

    def test_volume_without_surfaces(self):
        data = fetch(ARGS.cases / "small" / "volume.reh", ReadSurfaceFiles=0)
        self.assertEqual(data.GetClassName(), "vtkUnstructuredGrid")
        self.assertEqual((data.GetNumberOfPoints(), data.GetNumberOfCells()), (120, 360))
        # Without the grid's tetrahedra: the points that listed ones use, 96 of the 120.
        data = fetch(ARGS.cases / "small" / "volume.reh", ReadSurfaceFiles=0, CompleteFromGrid=0)
        self.assertEqual((data.GetNumberOfPoints(), data.GetNumberOfCells()), (96, 300))

    def test_completed_volume_integrates_to_the_grids(self):
        case = case_files.read_case(ARGS.cases / "small")
        reader = simple.OpenDataFile(str(ARGS.cases / "small" / "volume.reh"))
        reader.ReadSurfaceFiles = 0
        integrated = simple.IntegrateVariables(Input=reader)
        volume = servermanager.Fetch(integrated).GetCellData().GetArray("Volume").GetValue(0)
        simple.Delete(integrated)
        simple.Delete(reader)
        self.assertAlmostEqual(volume / case_files.tetra_volumes(case.points, case.tetras).sum(), 1, delta=1e-12)

    def test_unlisted_told_once_naming_the_property_and_not_when_added(self):
        path = ARGS.cases / "small" / "volume.reh"
        with captured_messages() as messages:
            reader = simple.OpenDataFile(str(path))
            reader.CompleteFromGrid = 0
            reader.UpdatePipeline()
            reader.PointFields = ["Density"]     # a second update of the same file
            reader.UpdatePipeline()
            reader.CompleteFromGrid = 1
            reader.UpdatePipeline()
            simple.Delete(reader)
        note = ("60 of the grid's 360 tetrahedra are listed in no cell block. A cell block lists a tetrahedron "
                "only when")
        self.assertEqual(messages[0].count(note), 1, messages[0])
        self.assertEqual(messages[0].count("Turn on Complete From Grid (CompleteFromGrid) to add them from "
                                           "city.fgrid."), 1, messages[0])

    def test_regions_in_numeric_order_without_empty_surfaces_and_by_bare_names(self):
        with tempfile.TemporaryDirectory() as work:
            directory = Path(work, "small")
            shutil.copytree(ARGS.cases / "small", directory)
            # Ids that text sorts otherwise: 10 and 21 after 2 and 7.
            shutil.copy(directory / "surface-1.reh", directory / "surface-10.reh")
            shutil.copy(directory / "surface-2.reh", directory / "surface-21.reh")
            reader = simple.OpenDataFile(str(directory / "volume.reh"))
            surfaces = ["surface  0 (40 triangles)", "surface  1 (40 triangles)", "surface  2 (24 triangles)",
                        "surface  3 (24 triangles)", "surface  5 (30 triangles)", "surface  7 (30 triangles)",
                        "surface 10 (40 triangles)", "surface 21 (24 triangles)"]
            self.assertEqual(list(reader.Regions.Available), ["volume"] + surfaces)
            # ParaView's window lists them in the order of their text: the same.
            self.assertEqual(sorted(surfaces), surfaces)
            simple.Delete(reader)
            chosen = []
            for regions in (["surface-1"], [surfaces[6]]):   # a bare name, a label of the list
                data = fetch(directory / "volume.reh", Regions=regions)
                chosen.append([(data.GetMetaData(i).Get(data.NAME()), data.GetBlock(i).GetNumberOfCells())
                               for i in range(data.GetNumberOfBlocks())])
        self.assertEqual(chosen, [[("surface_1", 40)], [("surface_10", 40)]])

    def test_block_selectors_as_the_readme_shows_them(self):
        reader = simple.OpenDataFile(str(ARGS.cases / "small" / "volume.reh"))
        for selectors, cells in ((["/Root/surface_1"], [40]), (["/Root/volume", "/Root/surface_7"], [360, 30])):
            with self.subTest(selectors=selectors):
                extracted = simple.ExtractBlock(Input=reader, Selectors=selectors)
                data = servermanager.Fetch(extracted)
                simple.Delete(extracted)
                found, blocks = [], data.NewIterator()
                blocks.InitTraversal()
                while not blocks.IsDoneWithTraversal():
                    found.append(blocks.GetCurrentDataObject().GetNumberOfCells())
                    blocks.GoToNextItem()
                self.assertEqual(found, cells)
        simple.Delete(reader)

    def test_velocity_is_momentum_over_density(self):
        case = case_files.read_case(ARGS.cases / "small")
        data = dsa.WrapDataObject(fetch(ARGS.cases / "small" / "volume.reh", ReadSurfaceFiles=0,
                                        PointFields=["Velocity"]))
        self.assertEqual(list(data.PointData.keys()), ["Velocity", "GlobalPointIds"])
        ids = data.PointData["GlobalPointIds"]
        self.assertTrue(np.array_equal(data.PointData["Velocity"], case.momentum[ids] / case.density[ids, None]))
        self.assertEqual(data.GetPointData().GetVectors().GetName(), "Velocity")

    def test_progress_advances_while_a_case_is_read(self):
        reader = simple.OpenDataFile(str(ARGS.cases / "blocks" / "volume.reh"))
        algorithm, seen = reader.GetClientSideObject(), []
        algorithm.AddObserver("ProgressEvent", lambda caller, _: seen.append(caller.GetProgress()))
        reader.UpdatePipeline()
        simple.Delete(reader)
        steps = [p for p in seen if 0 < p < 1]
        self.assertGreater(len(set(steps)), 10, seen)
        self.assertEqual(steps, sorted(steps))

    def test_repeats_kept_as_duplicate_ghost_cells_count_once(self):
        path = ARGS.cases / "blocks" / "volume.reh"
        records = case_files.inspect_summary(ARGS.reh_inspect, [path])[str(path)]["counts"][2]
        volumes = []
        for keep in (0, 1):
            reader = simple.OpenDataFile(str(path))
            reader.ReadSurfaceFiles = 0
            reader.KeepRepeatedTetrahedra = keep
            integrated = simple.IntegrateVariables(Input=reader)
            data = servermanager.Fetch(reader)
            volumes.append(servermanager.Fetch(integrated).GetCellData().GetArray("Volume").GetValue(0))
            simple.Delete(integrated)
            simple.Delete(reader)
            ghosts = dsa.WrapDataObject(data).CellData["vtkGhostType"]
            if keep:
                listed = dsa.WrapDataObject(data).CellData["Block"] >= 0
                self.assertEqual(int(np.count_nonzero(listed)), records)
                self.assertGreater(np.count_nonzero(ghosts == 1), 0)
            else:
                self.assertIsInstance(ghosts, dsa.VTKNoneArray)
        self.assertAlmostEqual(volumes[0] / volumes[1], 1, delta=1e-12)

    def test_broken_file_gives_no_data_and_paraview_goes_on(self):
        # Its error line goes to the output window, which pvbatch prints on
        # standard error; run_headless.py checks for it.
        with tempfile.TemporaryDirectory() as work:
            broken = Path(work, "volume.reh")
            broken.write_bytes((ARGS.cases / "small" / "volume.reh").read_bytes()[:9000])
            for option in (1, 0):
                data = fetch(broken, ReadSurfaceFiles=option)
                self.assertEqual(data.GetNumberOfPoints(), 0)
        self.assertEqual(fetch(ARGS.cases / "small" / "volume.reh", ReadSurfaceFiles=0)
                         .GetNumberOfPoints(), 120)


class WholeCaseFile(unittest.TestCase):
    """reh-inspect --vtm: the whole case in one file that VTK's own reader opens."""

    def test_vtm_holds_the_volume_and_every_surface_by_id(self):
        from vtkmodules.vtkIOXML import vtkXMLMultiBlockDataReader
        directory = ARGS.cases / "small"
        case = case_files.read_case(directory)
        with tempfile.TemporaryDirectory() as work:
            for complete, cells in (([], 300), (["--complete"], 360)):
                with self.subTest(complete=complete):
                    out = Path(work, "case.vtm")
                    run = subprocess.run([str(ARGS.reh_inspect), "--vtm", str(out), *complete, str(directory)],
                                         capture_output=True, text=True)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    reader = vtkXMLMultiBlockDataReader()
                    reader.SetFileName(str(out))
                    reader.Update()
                    data = reader.GetOutput()
                    names = [data.GetMetaData(i).Get(data.NAME()) for i in range(data.GetNumberOfBlocks())]
                    self.assertEqual(names, ["volume"] + [f"surface_{i}" for i in range(8)])
                    volume = dsa.WrapDataObject(data.GetBlock(0))
                    tetras = dsa.vtkDataArrayToVTKArray(volume.VTKObject.GetCells().GetConnectivityArray())
                    tetras = np.asarray(tetras).reshape(-1, 4)
                    self.assertEqual(len(tetras), cells)
                    # Each tetrahedron once; with --complete, exactly the grid's.
                    self.assertEqual(len(np.unique(np.sort(tetras, axis=1), axis=0)), cells)
                    if complete:
                        self.assertTrue(np.array_equal(case_files.sorted_rows(tetras),
                                                       case_files.sorted_rows(case.tetras)))
                    for i in range(8):
                        triangles = int(np.count_nonzero(case.surface_ids == i))
                        self.assertEqual(data.GetBlock(i + 1).GetNumberOfCells(), triangles, i)


@contextlib.contextmanager
def captured_messages():
    """The text that readers send to the output window meanwhile, kept
    instead of shown: a list that holds it once the block ends."""
    window, previous, text = vtkStringOutputWindow(), vtkOutputWindow.GetInstance(), []
    vtkOutputWindow.SetInstance(window)
    try:
        yield text
    finally:
        vtkOutputWindow.SetInstance(previous)
        text.append(window.GetOutput())


class Hazards(unittest.TestCase):
    """What a shared case directory may hold at the names the reader opens:
    a FIFO that nobody writes, a directory, a note, a damaged file, a forged
    block list. No read waits; a bad surface entry is left out with one
    warning that names it and the rest of the case is shown; a bad volume
    gives one error and no data."""

    def setUp(self):
        self.work = Path(tempfile.mkdtemp(prefix="hazards-"))
        self.case = self.work / "small"
        shutil.copytree(ARGS.cases / "small", self.case)

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_bad_surface_entries_leave_the_rest_of_the_case(self):
        os.mkfifo(self.case / "surface-8.reh")
        (self.case / "surface-9.reh").mkdir()
        (self.case / "surface-10.reh").write_text("notes on this case\n")
        damaged = self.case / "surface-2.reh"
        damaged.write_bytes(damaged.read_bytes()[:-10])
        with captured_messages() as messages:
            data = fetch(self.case / "volume.reh")
        messages = messages[0]
        names = [data.GetMetaData(i).Get(data.NAME()) for i in range(data.GetNumberOfBlocks())]
        self.assertEqual(names, ["volume"] + [f"surface_{i}" for i in (0, 1, 2, 3, 5, 7)])
        self.assertEqual(data.GetBlock(0).GetNumberOfCells(), 360)
        self.assertEqual(data.GetBlock(2).GetNumberOfCells(), 40)
        self.assertEqual(data.GetBlock(3).GetNumberOfCells(), 0)
        inspected = case_files.inspect_fault(ARGS.reh_inspect, damaged)
        for line in (f"{self.case / 'surface-8.reh'}: not a regular file; left out of the case",
                     f"{self.case / 'surface-9.reh'}: is a directory; left out of the case",
                     f"{self.case / 'surface-10.reh'}: byte 0: file header: magic is 6E 6F 74 65",
                     f"{inspected}; left out of the case"):
            self.assertEqual(messages.count(line), 1, f"{line!r} in {messages!r}")

    def test_fifo_at_volume_reh_gives_one_error_and_no_data(self):
        (self.case / "volume.reh").unlink()
        os.mkfifo(self.case / "volume.reh")
        for option in (1, 0):
            with captured_messages() as messages:
                data = fetch(self.case / "volume.reh", ReadSurfaceFiles=option)
            self.assertEqual(data.GetNumberOfPoints(), 0)
            self.assertEqual(messages[0].count(f"{self.case / 'volume.reh'}: not a regular file"), 1, messages[0])

    def test_fifo_at_the_grid_leaves_the_volume_uncounted(self):
        (self.case / "city.fgrid").unlink()
        os.mkfifo(self.case / "city.fgrid")
        with captured_messages() as messages:
            data = fetch(self.case / "volume.reh", ReadSurfaceFiles=0)
        self.assertEqual(data.GetNumberOfCells(), 300)
        self.assertIsNone(data.GetFieldData().GetArray("UnlistedTetrahedra"))
        self.assertEqual(messages[0].count(f"{self.case / 'city.fgrid'}: cannot be read"), 1, messages[0])

    def test_another_cases_grid_adds_nothing_with_one_warning(self):
        grid = self.case / "city.fgrid"
        numbers = grid.read_text().split()
        numbers[3 + 7] = repr(float(numbers[3 + 7]) + 1e-9)     # the x coordinate of point 8
        grid.write_text(" ".join(numbers))
        with captured_messages() as messages:
            reader = simple.OpenDataFile(str(self.case / "volume.reh"))
            reader.ReadSurfaceFiles = 0
            reader.UpdatePipeline()
            reader.PointFields = ["Density"]
            reader.UpdatePipeline()
            data = servermanager.Fetch(reader)
            simple.Delete(reader)
        self.assertEqual(data.GetNumberOfCells(), 300)
        self.assertIsNone(data.GetFieldData().GetArray("AddedFromGrid"))
        self.assertEqual(messages[0].count("the x coordinate of point 8 is not that of"), 1, messages[0])

    def test_forged_block_list_refused_in_reh_inspects_words(self):
        # A whole-space box put first, which once hid all 300 tetrahedra.
        path = self.case / "volume.reh"
        original = path.read_bytes()
        first = 152 + 72 * 120
        minimum, maximum = struct.unpack_from("<3d", original, 4), struct.unpack_from("<3d", original, 76)
        box = struct.pack("<6dI", minimum[0], maximum[0], minimum[1], maximum[1], minimum[2], maximum[2], 0)
        path.write_bytes(original[:first] + box + original[first:])
        line = case_files.inspect_fault(ARGS.reh_inspect, path)
        with captured_messages() as messages:
            data = fetch(path, ReadSurfaceFiles=0)
        self.assertEqual(data.GetNumberOfPoints(), 0)
        self.assertEqual(messages[0].count(line), 1, messages[0])


class Picture(unittest.TestCase):
    def test_picture_of_a_case_is_not_blank(self):
        import render_case
        render_case.render_case(str(ARGS.cases / "small"), str(ARGS.picture), size=(800, 450))
        reader = vtkPNGReader()
        reader.SetFileName(str(ARGS.picture))
        reader.Update()
        image = dsa.WrapDataObject(reader.GetOutput()).PointData[0][:, :3].astype(int)
        self.assertEqual(len(image), 800 * 450)
        background = np.all(image == 255, axis=1)
        coloured = image.max(axis=1) - image.min(axis=1) > 80
        self.assertGreater(np.count_nonzero(~background), len(image) // 10)
        self.assertGreater(np.count_nonzero(coloured), len(image) // 20)
        self.assertGreater(len(np.unique(image[coloured], axis=0)), 50)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", type=Path, required=True)
    parser.add_argument("--reh-inspect", type=Path, required=True)
    parser.add_argument("--picture", type=Path, required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.cases = ARGS.cases.resolve()
    result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    sys.stdout.flush()
    sys.stderr.flush()
    # pvbatch ends with its own status, not the script's: leave with ours.
    os._exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
