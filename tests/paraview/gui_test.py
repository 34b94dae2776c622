"""The reader plugin in ParaView's own window, started through reh-paraview
as the README says, which loads it at start-up through the same Python
plugin loader as Tools > Manage Plugins: volume.reh opens as the volume and
every surface in named blocks with the point fields listed, shown and
rendered; a broken file gives no data and the window goes on to open a
surface file alone.

Run by the window itself, on a display of its own, with this folder on
PYTHONPATH too (a script run by the window has no __file__):

    FGRID2REH_TEST_CASES=DIR FGRID2REH_REH_INSPECT=PROGRAM \\
        python3 run_headless.py --timeout 300 --expect TEXT -- reh-paraview paraview --dr --script=gui_test.py

It ends the window with status 0 when every check holds. The broken file's
error line reaches the output window and the terminal; run_headless.py
looks for it there.
"""

import os
import tempfile
import traceback
from pathlib import Path

POINT_FIELDS = ["Density", "Energy", "Momentum", "MomentumMagnitude", "Velocity"]


def open_and_show(path):
    from paraview import servermanager, simple

    reader = simple.OpenDataFile(str(path))
    assert reader is not None, f"no reader for {path}: the plugin is not loaded"
    simple.Show(reader)
    simple.Render()
    return reader, servermanager.Fetch(reader)


def check_whole_case(directory):
    import case_files
    from paraview import simple

    volume_path = directory / "volume.reh"
    surface_ids = sorted(int(p.stem.split("-")[1]) for p in directory.glob("surface-*.reh"))
    surface_paths = [directory / f"surface-{i}.reh" for i in surface_ids]
    summary = case_files.inspect_summary(os.environ["FGRID2REH_REH_INSPECT"],
                                         [volume_path] + surface_paths)
    reader, data = open_and_show(volume_path)
    assert reader.GetXMLName() == "RehReader", reader.GetXMLName()
    assert sorted(reader.PointData.keys()) == sorted(POINT_FIELDS + ["GlobalPointIds"]), \
        reader.PointData.keys()
    names = [data.GetMetaData(i).Get(data.NAME()) for i in range(data.GetNumberOfBlocks())]
    # Surfaces without triangles are left out.
    surface_ids = [i for i in surface_ids if summary[str(directory / f"surface-{i}.reh")]["counts"][1]]
    surface_paths = [directory / f"surface-{i}.reh" for i in surface_ids]
    assert names == ["volume"] + [f"surface_{i}" for i in surface_ids], names
    points, _, records = summary[str(volume_path)]["counts"]
    volume = data.GetBlock(0)
    # Each tetrahedron of the grid once: those listed (the records less the
    # listings beyond the first) and, from the grid, those listed nowhere.
    cells = len(case_files.read_case(directory).tetras)
    assert volume.GetNumberOfCells() == cells, volume.GetNumberOfCells()
    assert 0 < volume.GetNumberOfPoints() <= points, volume.GetNumberOfPoints()
    for i, path in enumerate(surface_paths, start=1):
        block = data.GetBlock(i)
        v, t, _ = summary[str(path)]["counts"]
        assert (block.GetNumberOfPoints(), block.GetNumberOfCells()) == (v, t), path
    simple.Delete(reader)


def main():
    # Whatever fails, the window must end: it would wait for its user.
    try:
        from paraview import simple
        cases = Path(os.environ["FGRID2REH_TEST_CASES"])
        check_whole_case(cases / "small")
        with tempfile.TemporaryDirectory() as work:
            broken = Path(work, "volume.reh")
            broken.write_bytes((cases / "small" / "volume.reh").read_bytes()[:9000])
            reader, data = open_and_show(broken)
            assert data.GetNumberOfBlocks() == 0, "a broken file gave data"
            simple.Delete(reader)
        _, surface = open_and_show(cases / "small" / "surface-1.reh")
        assert surface.GetClassName() == "vtkPolyData", surface.GetClassName()
        assert (surface.GetNumberOfPoints(), surface.GetNumberOfCells()) == (30, 40)
        report, status = "gui_test: every check holds\n", 0
    except Exception:
        report, status = traceback.format_exc(), 1
    # The window keeps Python's own streams for its output window: write to
    # the terminal's.
    os.write(2, report.encode())
    os._exit(status)


main()
