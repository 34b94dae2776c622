"""ParaView reader for the files that fgrid2reh writes: surface-<id>.reh and
volume.reh (docs/format.md gives their bytes).

Load it with Tools > Manage Plugins > Load New (this file), or put its folder
on PV_PLUGIN_PATH; then File > Open takes .reh files. Debian 12's ParaView
5.11 also needs this folder on PYTHONPATH, for usercustomize.py beside this
file (see the README).

- A surface file opens as polygonal data: its triangles, the point fields
  Density, Energy, Momentum (3 components) and MomentumMagnitude, the stored
  normal of each triangle as the cell array Normal, and the header's ranges
  as the field arrays HeaderMinimum and HeaderMaximum (9 components each, in
  the order of the vertex record).
- volume.reh opens as an unstructured grid of tetrahedra with the same point
  and field arrays and the cell array Block (the cell block's number, from 0
  in file order). A tetrahedron listed in several cell blocks is one cell per
  listing, as the file has it. With "Read Surface Files" (on by default) it
  opens as a multiblock dataset instead: the volume as the block "volume",
  then every surface-<id>.reh of its directory that carries the same header,
  in order of id, each as a block named by its file.
- A file that breaks its layout gives one error, "FILE: byte OFFSET: RECORD:
  REASON" as reh-inspect words it, and an empty output.

The first half reads the files with numpy alone and is used without
ParaView as well (read_reh, read_surface, read_volume); the second half is the
ParaView reader around it. Each array is copied once, from the memory-mapped
file into its own contiguous array; in ParaView that array is the VTK array
that the dataset keeps (the readers take the function that makes arrays), so
no further copy follows.
"""

import os
import re
import struct
from dataclasses import dataclass

import numpy as np

MAGIC = b"SREH"
HEADER_SIZE = 148
VERTEX_SIZE = 72
TRIANGLE_SIZE = 36
BLOCK_HEAD_SIZE = 52
TETRA_SIZE = 16
BLOCK_CAPACITY = 99999
VERTEX_FIELDS = ("X", "Y", "Z", "Density", "Energy", "XMomentum", "YMomentum", "ZMomentum",
                 "MomentumMagnitude")

_SURFACE_NAME = re.compile(r"surface-(\d+)\.reh")
# Corners (3 local indices) and normal of one surface triangle, unaligned as on disk.
_TRIANGLE_RECORD = np.dtype([("Pids", "<u4", (3,)), ("Normal", "<f8", (3,))])
_INT32_LIMIT = 2**31 - 1


class RehLayoutError(Exception):
    """A file that breaks its layout, worded as reh-inspect words it."""

    def __init__(self, path, offset, record, reason):
        super().__init__(f"{path}: byte {offset}: {record}: {reason}")
        self.path = path
        self.offset = offset


@dataclass
class PointFields:
    """The vertex records of a file, one contiguous array per field."""
    points: np.ndarray      # (n, 3) X, Y, Z
    density: np.ndarray     # (n,)
    energy: np.ndarray      # (n,)
    momentum: np.ndarray    # (n, 3)
    magnitude: np.ndarray   # (n,) MomentumMagnitude


@dataclass
class RehSurface:
    path: str
    header: bytes           # the 148 header bytes
    minimum: np.ndarray     # (9,) the header's minimum record
    maximum: np.ndarray     # (9,) its maximum record
    fields: PointFields
    triangles: np.ndarray   # (T, 3) local indices, int32 or int64
    normals: np.ndarray     # (T, 3) as stored


@dataclass
class RehVolume:
    path: str
    header: bytes
    minimum: np.ndarray
    maximum: np.ndarray
    fields: PointFields
    tetras: np.ndarray      # (M, 4) point indices of every tetrahedron record, int32 or int64
    blocks: np.ndarray      # (M,) int32, the cell block that lists each record
    boxes: np.ndarray       # (B, 6) bounds of each cell block: min x, max x, min y, max y, min z, max z
    block_sizes: np.ndarray  # (B,) K of each cell block


def surface_id(path):
    """The id in a surface-<id>.reh name, or None for any other name."""
    match = _SURFACE_NAME.fullmatch(os.path.basename(path))
    return int(match.group(1)) if match else None


def kind_of(path):
    """'volume' or 'surface': by the name, else by whether the surface layout's
    counts frame the file exactly (the volume layout takes the rest)."""
    name = os.path.basename(path)
    if name == "volume.reh":
        return "volume"
    if surface_id(path) is not None:
        return "surface"
    try:
        with open(path, "rb") as f:
            f.seek(HEADER_SIZE)
            counts = f.read(8)
            size = os.fstat(f.fileno()).st_size
    except OSError:
        return "volume"
    if len(counts) == 8:
        v, t = struct.unpack("<II", counts)
        if size == 156 + VERTEX_SIZE * v + TRIANGLE_SIZE * t:
            return "surface"
    return "volume"


def read_reh(path):
    """A surface or volume file, told apart as kind_of tells them."""
    return read_surface(path) if kind_of(path) == "surface" else read_volume(path)


def _map(path):
    """The file's bytes as a read-only uint8 array, memory-mapped where there is
    anything to map. Views of it keep the mapping; it closes with the last one."""
    if os.path.getsize(path) == 0:
        return np.zeros(0, np.uint8)
    return np.memmap(path, dtype=np.uint8, mode="r").view(np.ndarray)


def _cut_short(path, size, start, record_size, record, framing=""):
    into = size - start
    if into == 0:
        reason = f"cut short: the file ends where this {record_size}-byte record should begin"
    else:
        reason = f"cut short: the file ends {into} bytes into this {record_size}-byte record"
    if framing:
        reason += f" ({framing})"
    return RehLayoutError(path, start, record, reason)


def _read_header(path, data):
    size = len(data)
    if size < len(MAGIC):
        raise _cut_short(path, size, 0, len(MAGIC), "file header", "the magic takes 4 bytes")
    magic = bytes(data[:4])
    if magic != MAGIC:
        shown = " ".join(f"{b:02X}" for b in magic)
        raise RehLayoutError(path, 0, "file header", f'magic is {shown}, not "SREH" (53 52 45 48)')
    if size < HEADER_SIZE:
        raise _cut_short(path, size, 0, HEADER_SIZE, "file header")
    header = bytes(data[:HEADER_SIZE])
    records = np.frombuffer(header, "<f8", count=18, offset=4).astype(np.float64)
    return header, records[:9], records[9:]


def _point_fields(data, start, count, allocate):
    # The records are interleaved on disk; each field is gathered once into
    # a contiguous array of its own.
    records = data[start:start + VERTEX_SIZE * count].view("<f8").reshape(count, 9)

    def field(first, last):
        values = allocate((count, last - first) if last - first > 1 else (count,), np.float64)
        values[...] = records[:, first:last].reshape(values.shape)
        return values

    return PointFields(points=field(0, 3), density=field(3, 4), energy=field(4, 5),
                       momentum=field(5, 8), magnitude=field(8, 9))


def _index_type(largest_index, index_count):
    """32-bit indices where every index and every cell offset fits, as VTK's
    cell arrays take either width without a copy."""
    return np.int32 if largest_index <= _INT32_LIMIT and index_count <= _INT32_LIMIT else np.int64


def read_surface(path, allocate=np.empty):
    """Reads a surface file; raises RehLayoutError where it breaks its layout
    and OSError where it cannot be read. allocate(shape, dtype) makes each
    array that is filled from the file."""
    data = _map(path)
    size = len(data)
    header, minimum, maximum = _read_header(path, data)
    if size < 156:
        raise _cut_short(path, size, HEADER_SIZE, 8, "vertex and triangle counts")
    v, t = struct.unpack_from("<II", data, HEADER_SIZE)
    triangles_start = 156 + VERTEX_SIZE * v
    end = triangles_start + TRIANGLE_SIZE * t
    framing = f"V = {v} and T = {t} frame {end} bytes, the file has {size}"
    if size < triangles_start:
        k = (size - 156) // VERTEX_SIZE
        raise _cut_short(path, size, 156 + VERTEX_SIZE * k, VERTEX_SIZE, f"vertex record {k}", framing)
    if size < end:
        j = (size - triangles_start) // TRIANGLE_SIZE
        raise _cut_short(path, size, triangles_start + TRIANGLE_SIZE * j, TRIANGLE_SIZE,
                         f"triangle record {j}", framing)
    if size > end:
        raise RehLayoutError(path, end, "end of the triangle records",
                             f"{size - end} bytes follow the last record ({framing})")

    records = data[triangles_start:end].view(_TRIANGLE_RECORD)
    corners = records["Pids"]
    if t and corners.max() >= v:
        j, c = np.argwhere(corners >= v)[0]
        raise RehLayoutError(path, triangles_start + TRIANGLE_SIZE * int(j) + 4 * int(c),
                             f"triangle record {j}",
                             f"local index {corners[j, c]} of corner {c} is not below the "
                             f"vertex count V = {v}")
    triangles = allocate((t, 3), _index_type(v, 3 * t))
    triangles[...] = corners
    normals = allocate((t, 3), np.float64)
    normals[...] = records["Normal"]
    return RehSurface(path=path, header=header, minimum=minimum, maximum=maximum,
                      fields=_point_fields(data, 156, v, allocate), triangles=triangles,
                      normals=normals)


def read_volume(path, allocate=np.empty):
    """Reads a volume file; raises RehLayoutError where it breaks its layout
    and OSError where it cannot be read. allocate(shape, dtype) makes each
    array that is filled from the file."""
    data = _map(path)
    size = len(data)
    header, minimum, maximum = _read_header(path, data)
    if size < 152:
        raise _cut_short(path, size, HEADER_SIZE, 4, "point count")
    (n,) = struct.unpack_from("<I", data, HEADER_SIZE)
    blocks_start = 152 + VERTEX_SIZE * n
    if size < blocks_start:
        k = (size - 152) // VERTEX_SIZE
        raise _cut_short(path, size, 152 + VERTEX_SIZE * k, VERTEX_SIZE, f"vertex record {k}",
                         f"N = {n} frames the point records to byte {blocks_start}, the file has {size}")

    # Walk the block list, checking each block before its records are used;
    # sizes are compared by subtraction so that a corrupt K cannot overflow.
    pieces, boxes, sizes = [], [], []
    at = blocks_start
    while at < size:
        block = len(sizes)
        if size - at < BLOCK_HEAD_SIZE:
            raise _cut_short(path, size, at, BLOCK_HEAD_SIZE, f"cell block {block}",
                             "a cell block needs 52 bytes before its tetrahedron records")
        (k,) = struct.unpack_from("<I", data, at + 48)
        if k > BLOCK_CAPACITY:
            raise RehLayoutError(path, at + 48, f"cell block {block}",
                                 f"K = {k} tetrahedra is more than a cell block holds ({BLOCK_CAPACITY})")
        tetras_start = at + BLOCK_HEAD_SIZE
        block_end = tetras_start + TETRA_SIZE * k
        if size < block_end:
            j = (size - tetras_start) // TETRA_SIZE
            raise _cut_short(path, size, tetras_start + TETRA_SIZE * j, TETRA_SIZE,
                             f"cell block {block}, tetrahedron record {j}",
                             f"K = {k} at byte {at + 48} frames this cell block to byte {block_end}, "
                             f"the file has {size}")
        corners = data[tetras_start:block_end].view("<u4")
        if k and corners.max() >= n:
            i = int(np.argmax(corners >= n))
            raise RehLayoutError(path, tetras_start + 4 * i,
                                 f"cell block {block}, tetrahedron record {i // 4}",
                                 f"point index {corners[i]} of corner {i % 4} is not below the "
                                 f"point count N = {n}")
        pieces.append(corners)
        boxes.append(struct.unpack_from("<6d", data, at))
        sizes.append(k)
        at = block_end

    block_sizes = np.array(sizes, dtype=np.int64)
    records = int(block_sizes.sum())
    tetras = allocate((records, 4), _index_type(n, 4 * records))
    blocks = allocate((records,), np.int32)
    at = 0
    for block, corners in enumerate(pieces):
        k = len(corners) // 4
        tetras[at:at + k] = corners.reshape(k, 4)
        blocks[at:at + k] = block
        at += k
    return RehVolume(path=path, header=header, minimum=minimum, maximum=maximum,
                     fields=_point_fields(data, 152, n, allocate), tetras=tetras, blocks=blocks,
                     boxes=np.array(boxes, dtype=np.float64).reshape(len(sizes), 6),
                     block_sizes=block_sizes)


def read_header(path):
    """The header of a file alone: its 148 bytes (the same in every file of
    one conversion), its minimum record and its maximum record."""
    with open(path, "rb") as f:
        data = np.frombuffer(f.read(HEADER_SIZE), np.uint8)
    return _read_header(path, data)


def case_surface_files(volume_path):
    """The surface-<id>.reh files beside a volume file, in order of id."""
    directory = os.path.dirname(volume_path) or "."
    found = [(surface_id(name), name) for name in os.listdir(directory)
             if surface_id(name) is not None]
    return [os.path.join(directory, name) for _, name in sorted(found)]


# ---------------------------------------------------------------------------
# The ParaView reader. Without ParaView (plain Python), or where its plugin
# loader cannot be imported (Debian's 5.11 on Python 3.11 without
# usercustomize.py), the reading above stays usable on its own.

try:
    from paraview.util.vtkAlgorithm import smdomain, smhint, smproperty, smproxy
except ImportError:
    smproxy = None

if smproxy is not None:
    from vtkmodules.util import numpy_support
    from vtkmodules.util.vtkAlgorithm import VTKPythonAlgorithmBase
    from vtkmodules.vtkCommonCore import vtkOutputWindow, vtkPoints
    from vtkmodules.vtkCommonDataModel import (VTK_TETRA, vtkCellArray, vtkCompositeDataSet,
                                               vtkDataObject, vtkMultiBlockDataSet, vtkPolyData,
                                               vtkUnstructuredGrid)

    class _VtkArrays:
        """Makes each array that the reading fills as a VTK array and hands
        out its memory as numpy, so that the values are copied once, from the
        mapped file into the array that the dataset keeps."""

        def __init__(self):
            self._made = {}

        def __call__(self, shape, dtype):
            array = numpy_support.create_vtk_array(numpy_support.get_vtk_array_type(dtype))
            array.SetNumberOfComponents(shape[1] if len(shape) > 1 else 1)
            array.SetNumberOfTuples(shape[0])
            values = numpy_support.vtk_to_numpy(array).reshape(shape)
            self._made[id(values)] = (array, values)
            return values

        def vtk(self, values, name=None):
            array = self._made[id(values)][0]
            if name is not None:
                array.SetName(name)
            return array

    def _cell_array(arrays, corners):
        count, per_cell = corners.shape
        offsets = arrays((count + 1,), corners.dtype)
        offsets[...] = np.arange(0, per_cell * count + 1, per_cell)
        # The corners were filled as one tuple a cell; the cell array reads
        # the same values as one flat list.
        connectivity = arrays.vtk(corners)
        connectivity.SetNumberOfComponents(1)
        cells = vtkCellArray()
        cells.SetData(arrays.vtk(offsets), connectivity)
        return cells

    def _fill_common(dataset, content, arrays):
        fields = content.fields
        points = vtkPoints()
        points.SetData(arrays.vtk(fields.points))
        dataset.SetPoints(points)
        point_data = dataset.GetPointData()
        for name, values in (("Density", fields.density), ("Energy", fields.energy),
                             ("Momentum", fields.momentum),
                             ("MomentumMagnitude", fields.magnitude)):
            point_data.AddArray(arrays.vtk(values, name))
        point_data.SetActiveScalars("Density")
        point_data.SetActiveVectors("Momentum")
        for name, values in (("HeaderMinimum", content.minimum), ("HeaderMaximum", content.maximum)):
            _add_field_array(dataset, name, values.reshape(1, 9), VERTEX_FIELDS)

    def _add_field_array(dataset, name, values, component_names=()):
        array = numpy_support.numpy_to_vtk(values, deep=True)
        array.SetName(name)
        for c, component in enumerate(component_names):
            array.SetComponentName(c, component)
        dataset.GetFieldData().AddArray(array)

    def surface_dataset(path):
        arrays = _VtkArrays()
        surface = read_surface(path, arrays)
        polydata = vtkPolyData()
        _fill_common(polydata, surface, arrays)
        polydata.SetPolys(_cell_array(arrays, surface.triangles))
        # Kept as stored, not as the active normals: they point to the side
        # from which the corners run clockwise, against VTK's winding.
        polydata.GetCellData().AddArray(arrays.vtk(surface.normals, "Normal"))
        number = surface_id(path)
        if number is not None:
            _add_field_array(polydata, "SurfaceId", np.array([number], np.int64))
        return polydata

    def volume_dataset(path):
        arrays = _VtkArrays()
        volume = read_volume(path, arrays)
        grid = vtkUnstructuredGrid()
        _fill_common(grid, volume, arrays)
        grid.SetCells(VTK_TETRA, _cell_array(arrays, volume.tetras))
        grid.GetCellData().AddArray(arrays.vtk(volume.blocks, "Block"))
        return grid

    def case_dataset(volume_path, warn):
        """The volume and the surfaces of its conversion as one multiblock
        dataset. Surfaces whose header differs come from another conversion and
        are left out, each with a warning."""
        blocks = [("volume", volume_dataset(volume_path))]
        header = read_header(volume_path)[0]
        for path in case_surface_files(volume_path):
            if read_header(path)[0] != header:
                warn(f"{path}: left out: its header differs from that of {volume_path}, "
                     "so it comes from another conversion\n")
                continue
            blocks.append((os.path.splitext(os.path.basename(path))[0], surface_dataset(path)))
        case = vtkMultiBlockDataSet()
        for i, (name, dataset) in enumerate(blocks):
            case.SetBlock(i, dataset)
            case.GetMetaData(i).Set(vtkCompositeDataSet.NAME(), name)
        return case

    @smproxy.reader(name="RehReader", label="REH Reader", extensions="reh",
                    file_description="fgrid2reh output files")
    class RehReader(VTKPythonAlgorithmBase):
        """Reads surface-<id>.reh and volume.reh; see the module's description."""

        def __init__(self):
            # The output's type follows the file and the option (RequestDataObject);
            # the port promises only a data object, so the pipeline keeps it.
            VTKPythonAlgorithmBase.__init__(self, nInputPorts=0, nOutputPorts=1,
                                            outputType="vtkDataObject")
            self._path = None
            self._read_surfaces = True

        @smproperty.stringvector(name="FileName")
        @smdomain.filelist()
        @smhint.filechooser(extensions="reh", file_description="fgrid2reh output files")
        def SetFileName(self, path):
            if path != self._path:
                self._path = path
                self.Modified()

        @smproperty.xml("""
            <IntVectorProperty name="ReadSurfaceFiles" label="Read Surface Files"
                               command="SetReadSurfaceFiles" number_of_elements="1"
                               default_values="1">
              <BooleanDomain name="bool"/>
              <Documentation>Opening volume.reh, read every surface-&lt;id&gt;.reh of its
              directory as well and give the whole case as one multiblock dataset.</Documentation>
            </IntVectorProperty>""")
        def SetReadSurfaceFiles(self, value):
            if bool(value) != self._read_surfaces:
                self._read_surfaces = bool(value)
                self.Modified()

        def _output_type(self):
            if self._path and kind_of(self._path) == "surface":
                return vtkPolyData
            return vtkMultiBlockDataSet if self._read_surfaces else vtkUnstructuredGrid

        def RequestDataObject(self, request, inInfo, outInfo):
            wanted = self._output_type()
            info = outInfo.GetInformationObject(0)
            current = info.Get(vtkDataObject.DATA_OBJECT())
            if current is None or current.GetClassName() != wanted.__name__:
                info.Set(vtkDataObject.DATA_OBJECT(), wanted())
            return 1

        def RequestData(self, request, inInfo, outInfo):
            output = vtkDataObject.GetData(outInfo)
            if not self._path:
                return 1
            try:
                if isinstance(output, vtkPolyData):
                    result = surface_dataset(self._path)
                elif isinstance(output, vtkMultiBlockDataSet):
                    result = case_dataset(self._path, vtkOutputWindow.GetInstance().DisplayWarningText)
                else:
                    result = volume_dataset(self._path)
            except RehLayoutError as error:
                # One message, and an empty output: nothing of a broken file is shown.
                vtkOutputWindow.GetInstance().DisplayErrorText(str(error) + "\n")
                return 1
            except OSError as error:
                vtkOutputWindow.GetInstance().DisplayErrorText(f"{self._path}: cannot be read: {error}\n")
                return 1
            except MemoryError:
                vtkOutputWindow.GetInstance().DisplayErrorText(f"{self._path}: not enough memory to read it\n")
                return 1
            output.ShallowCopy(result)
            return 1
