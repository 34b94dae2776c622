"""Run by check_deb.sh in pvbatch through the package's reh-paraview: opens a
volume.reh with the plugin and prints its tetrahedra, the unlisted count and
where rehio came from.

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
rehio = sys.modules["rehio"]
print(f"{grid.GetNumberOfCells()} tetrahedra, {unlisted} unlisted, rehio from {os.path.dirname(rehio.__file__)}")
sys.stdout.flush()
os._exit(0)
