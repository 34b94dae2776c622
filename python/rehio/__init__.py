"""rehio reads the files that fgrid2reh writes, surface-<id>.reh and
volume.reh, with numpy alone.

    volume = rehio.read_volume("case/volume.reh")    # each tetrahedron once
    surface = rehio.read_surface("case/surface-3.reh")
    piece = rehio.read_volume_piece("case/volume.reh", 1, 4)   # piece 1 of 4

A file that breaks its layout raises RehLayoutError, worded as reh-inspect
words it ("FILE: byte OFFSET: RECORD: REASON"). With meshio installed,
importing rehio lets meshio.read take .reh files.
"""

from .files import (NO_FAULT, RehSurface, RehVolume, case_regions, case_surface_files, case_surfaces, fault_order,
                    kind_of, read_header, read_reh, read_surface, read_volume, region_label, region_name, region_of,
                    surface_id)
from .layouts import (BLOCK_HEAD, HEADER, MAGIC, POINT_FIELDS, SURFACE_COUNTS, TETRAHEDRON, TRIANGLE, VERTEX,
                      VERTEX_FIELDS, RehLayoutError)
from .pieces import RehVolumePiece, piece_records, read_volume_piece
from .unlisted import REASON as UNLISTED_REASON
from .unlisted import grid_counts, unlisted_message, unlisted_tetrahedra

__version__ = "1.0.0"

__all__ = ["BLOCK_HEAD", "case_regions", "case_surface_files", "case_surfaces", "fault_order", "grid_counts",
           "HEADER", "kind_of", "MAGIC", "NO_FAULT", "piece_records", "POINT_FIELDS", "read_header",
           "read_reh", "read_surface", "read_volume", "read_volume_piece", "region_label", "region_name",
           "region_of", "RehLayoutError", "RehSurface", "RehVolume", "RehVolumePiece", "SURFACE_COUNTS",
           "surface_id", "TETRAHEDRON", "TRIANGLE", "unlisted_message", "UNLISTED_REASON",
           "unlisted_tetrahedra", "VERTEX", "VERTEX_FIELDS"]


def _register_with_meshio():
    try:
        import meshio
    except ImportError:
        return
    from . import meshio_format
    meshio_format.register(meshio)


_register_with_meshio()
