"""rehio reads the files that fgrid2reh writes, surface-<id>.reh and
volume.reh, with numpy alone.

    volume = rehio.read_volume("case/volume.reh")    # each listed tetrahedron once
    volume = rehio.read_volume("case/volume.reh", complete=True)   # every tetrahedron of city.fgrid once
    surface = rehio.read_surface("case/surface-3.reh")
    piece = rehio.read_volume_piece("case/volume.reh", 1, 4)   # piece 1 of 4
    case = rehio.read_case("case")        # city.fgrid and city.fflow
    rehio.write_case("case", points, triangles, surface_ids, tetrahedra, density, momentum, energy)

A file that breaks its layout raises RehLayoutError, worded as reh-inspect
words it ("FILE: byte OFFSET: RECORD: REASON"); one that is no regular file
(a FIFO is refused, never waited on) or that changed while it was read
raises RehFileError, an OSError ("FILE: REASON"); a case file that the
converter refuses raises CaseFormatError, worded as the converter words it.
With meshio installed, importing rehio lets meshio.read take .reh files and
case files (DIR/city.fgrid), and meshio.write write case files;
python3 -m rehio convert IN OUT converts between them and anything else
that meshio reads and writes.
"""

import importlib.util
import sys

from .case_numbers import CaseFormatError
from .cases import Case, read_case, write_case
from .files import (NO_FAULT, RehSurface, RehVolume, case_listing, case_regions, case_surface_files, case_surfaces,
                    fault_order,
                    kind_of, read_header, read_reh, read_surface, read_volume, region_label, region_name, region_of,
                    surface_id, triangle_count)
from .layouts import (BLOCK_HEAD, HEADER, MAGIC, POINT_FIELDS, SURFACE_COUNTS, TETRAHEDRON, TRIANGLE, VERTEX,
                      VERTEX_FIELDS, RehLayoutError)
from .pieces import RehVolumePiece, piece_records, read_volume_piece
from .positioned import RehFileError
from .unlisted import REASON as UNLISTED_REASON
from .unlisted import grid_counts, unlisted_message, unlisted_tetrahedra

__version__ = "1.0.0"

__all__ = ["BLOCK_HEAD", "Case", "CaseFormatError", "case_listing", "case_regions", "case_surface_files", "case_surfaces",
           "fault_order", "grid_counts",
           "HEADER", "kind_of", "MAGIC", "NO_FAULT", "piece_records", "POINT_FIELDS", "read_header",
           "read_case", "read_reh", "read_surface", "read_volume", "read_volume_piece", "region_label", "region_name",
           "region_of", "RehFileError", "RehLayoutError", "RehSurface", "RehVolume", "RehVolumePiece", "SURFACE_COUNTS",
           "surface_id", "TETRAHEDRON", "triangle_count", "TRIANGLE", "unlisted_message", "UNLISTED_REASON",
           "unlisted_tetrahedra", "VERTEX", "VERTEX_FIELDS", "write_case"]


class _RegisteringLoader:
    """meshio's own loader, which registers the .reh format once meshio is loaded."""

    def __init__(self, loader):
        self._loader = loader

    def __getattr__(self, name):
        return getattr(self._loader, name)

    def create_module(self, found):
        return self._loader.create_module(found)

    def exec_module(self, module):
        self._loader.exec_module(module)
        from . import meshio_format
        meshio_format.register(module)


class _MeshioWatch:
    """Registers the .reh format with meshio when meshio is imported, so that
    rehio costs nothing where meshio is never used (ParaView's start-up)."""

    def find_spec(self, name, path=None, target=None):
        if name != "meshio":
            return None
        sys.meta_path.remove(self)
        found = importlib.util.find_spec(name)
        if found is not None and hasattr(found.loader, "exec_module"):
            found.loader = _RegisteringLoader(found.loader)
        return found


if "meshio" in sys.modules:
    from . import meshio_format
    meshio_format.register(sys.modules["meshio"])
else:
    sys.meta_path.insert(0, _MeshioWatch())
