"""Run by check_deb.sh in pvbatch through the package's reh-paraview: opens a
volume.reh with the plugin and prints its tetrahedra, the unlisted count,
how many of them the plugin added from the grid, and where rehio came from.

    reh-paraview pvbatch open_case.py VOLUME
"""

import os
import sys

from paraview import servermanager, simple

reader = simple.OpenDataFile(sys.argv[1])
assert reader is not None, "no reader for .reh files: the plugin is not loaded"
reader.ReadSurfaceFiles = 0
reader.UpdatePipeline()
grid = servermanager.Fetch(reader)
unlisted = grid.GetFieldData().GetArray("UnlistedTetrahedra").GetValue(0)
added = grid.GetFieldData().GetArray("AddedFromGrid").GetValue(0)
rehio = sys.modules["rehio"]
# pvbatch keeps Python's own streams for itself: write to the terminal's.
os.write(1, f"{grid.GetNumberOfCells()} tetrahedra, {unlisted} unlisted, {added} added from the grid, "
            f"rehio from {os.path.dirname(rehio.__file__)}\n".encode())
os._exit(0)
