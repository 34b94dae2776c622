"""ParaView reader of surface-<id>.reh and volume.reh over rehio, which reads
them (the README's Opening the output in ParaView says what it shows). Each
array is filled once, from the file into the VTK array that the dataset keeps:
rehio's readers take the function that makes their arrays."""

import os
import sys
import warnings


# rehio from where it lies beside this file: the .zip's python, the source
# tree's python, the .tar.gz's lib/python3/dist-packages (the .deb's is on Python's path).
for _relative in (("..", "python"), ("..", "..", "python"), ("..", "..", "..", "lib", "python3", "dist-packages")):
    _folder = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), *_relative))
    if os.path.isfile(os.path.join(_folder, "rehio", "__init__.py")):
        if _folder not in {os.path.realpath(p) for p in sys.path if p}:
            sys.path.insert(0, _folder)
        break
import numpy as np  # noqa: E402
import rehio  # noqa: E402
from paraview.util.vtkAlgorithm import smdomain, smhint, smproperty, smproxy  # noqa: E402
from rehio.files import CHUNK as _CHUNK  # noqa: E402
from rehio.memory import ask_for_huge_pages  # noqa: E402
from vtkmodules.util import numpy_support  # noqa: E402
from vtkmodules.util.vtkAlgorithm import VTKPythonAlgorithmBase  # noqa: E402
from vtkmodules.vtkCommonCore import (VTK_ID_TYPE, vtkDataArraySelection, vtkIdTypeArray,  # noqa: E402
                                      vtkOutputWindow, vtkPoints)
from vtkmodules.vtkCommonDataModel import (VTK_TETRA, vtkCellArray, vtkCompositeDataSet,  # noqa: E402
                                           vtkDataObject, vtkDataSetAttributes, vtkMultiBlockDataSet,
                                           vtkPolyData, vtkUnstructuredGrid)
from vtkmodules.vtkCommonExecutionModel import vtkAlgorithm, vtkStreamingDemandDrivenPipeline  # noqa: E402

try:
    from vtkmodules.vtkParallelCore import vtkCommunicator, vtkMultiProcessController
    _MIN, _SUM = vtkCommunicator.MIN_OP, vtkCommunicator.SUM_OP
except ImportError:
    vtkMultiProcessController, _MIN, _SUM = None, None, None


# Whether Complete From Grid is on when a file is opened (see the README for
# what it costs).
COMPLETE_BY_DEFAULT = 1


class _VtkArrays:
    """Makes each array that rehio fills as a VTK array and hands out its
    memory as numpy, so that values are copied once, into what VTK keeps."""

    def __init__(self):
        self._made = {}

    def __call__(self, shape, dtype):
        # 64-bit integers as vtkIdType: what cell arrays and global ids take.
        kind = VTK_ID_TYPE if np.dtype(dtype) == np.int64 else numpy_support.get_vtk_array_type(dtype)
        array = numpy_support.create_vtk_array(kind)
        array.SetNumberOfComponents(shape[1] if len(shape) > 1 else 1)
        values = self._sized(array, shape)
        ask_for_huge_pages(values)
        return values

    def shrink(self, values, count):
        return self._sized(self._made.pop(id(values))[0], (count,) + values.shape[1:])

    def _sized(self, array, shape):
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
    for a in range(0, count + 1, _CHUNK):   # no whole temporary
        b = min(a + _CHUNK, count + 1)
        offsets[a:b] = np.arange(per_cell * a, per_cell * b, per_cell, dtype=corners.dtype)
    # Filled as one tuple a cell; the cell array reads the same values flat.
    connectivity = arrays.vtk(corners)
    connectivity.SetNumberOfComponents(1)
    connectivity.SetNumberOfTuples(count * per_cell)
    cells = vtkCellArray()
    cells.SetData(arrays.vtk(offsets), connectivity)
    return cells


def _add_field_array(dataset, name, values, component_names=()):
    array = numpy_support.numpy_to_vtk(values, deep=True)
    array.SetName(name)
    for c, component in enumerate(component_names):
        array.SetComponentName(c, component)
    dataset.GetFieldData().AddArray(array)


# The point vector that the plugin adds to the files' fields: Momentum / Density.
VELOCITY = "Velocity"
SELECTABLE_FIELDS = rehio.POINT_FIELDS + (VELOCITY,)


def fields_to_read(chosen):
    """The files' fields that make the chosen ones: Velocity takes Density and Momentum."""
    wanted = set(chosen) | ({"Density", "Momentum"} if VELOCITY in chosen else set())
    return [name for name in rehio.POINT_FIELDS if name in wanted]


def _fill_common(dataset, content, arrays, chosen):
    vtk_points = vtkPoints()
    vtk_points.SetData(arrays.vtk(content.points))
    dataset.SetPoints(vtk_points)
    point_data = dataset.GetPointData()
    if VELOCITY in chosen:
        momentum, density = content.fields["Momentum"], content.fields["Density"]
        velocity = arrays((len(density), 3), np.float64)
        for a in range(0, len(density), _CHUNK):   # no whole temporary
            with np.errstate(divide="ignore", invalid="ignore"):
                np.divide(momentum[a:a + _CHUNK], density[a:a + _CHUNK, None], out=velocity[a:a + _CHUNK])
        point_data.AddArray(arrays.vtk(velocity, VELOCITY))
    for name, values in content.fields.items():
        if name in chosen:
            point_data.AddArray(arrays.vtk(values, name))
    point_data.SetActiveScalars("Density")   # where they were read
    point_data.SetActiveVectors(VELOCITY if VELOCITY in chosen else "Momentum")


def surface_dataset(path, fields):
    arrays = _VtkArrays()
    surface = rehio.read_surface(path, arrays, fields_to_read(fields))
    polydata = vtkPolyData()
    _fill_common(polydata, surface, arrays, fields)
    polydata.SetPolys(_cell_array(arrays, surface.triangles))
    # Kept as stored, not as the active normals: they point to the side from
    # which the corners run clockwise, against VTK's winding.
    polydata.GetCellData().AddArray(arrays.vtk(surface.normals, "Normal"))
    if rehio.surface_id(path) is not None:
        _add_field_array(polydata, "SurfaceId", np.array([rehio.surface_id(path)], np.int64))
    return polydata


def volume_dataset(path, piece, pieces, keep_repeats, fields, complete, progress=None):
    """One piece of the volume and its share of the distinct tetrahedra, and
    with complete its share of the grid's tetrahedra that no block lists."""
    arrays = _VtkArrays()
    with warnings.catch_warnings():
        # Why nothing was added is told once, by the reader (volume.incomplete).
        warnings.simplefilter("ignore", RuntimeWarning)
        volume = rehio.read_volume_piece(path, piece, pieces, keep_repeats, fields_to_read(fields), arrays,
                                         arrays.shrink, complete=complete, progress=progress)
    grid = vtkUnstructuredGrid()
    _fill_common(grid, volume, arrays, fields)
    grid.SetCells(VTK_TETRA, _cell_array(arrays, volume.tetras))
    grid.GetCellData().AddArray(arrays.vtk(volume.blocks, "Block"))
    grid.GetPointData().SetGlobalIds(arrays.vtk(volume.point_ids, "GlobalPointIds"))
    if volume.repeats is not None:
        ghosts = numpy_support.numpy_to_vtk(
            volume.repeats.astype(np.uint8) * np.uint8(vtkDataSetAttributes.DUPLICATECELL), deep=True)
        ghosts.SetName(vtkDataSetAttributes.GhostArrayName())
        grid.GetCellData().AddArray(ghosts)
    return grid, volume


def error_text(error, path):
    """An error of any kind as one line that names the file."""
    if isinstance(error, (rehio.RehLayoutError, rehio.RehFileError)):
        return str(error)
    if isinstance(error, OSError):
        return f"{error.filename or path}: cannot be read: {error.strerror or error}"
    return f"{path}: cannot be read: {type(error).__name__}: {error}"


def listed_label(label, width):
    """A region's label as the Regions list shows it: "surface  3 (40
    triangles)", the id right-aligned in width digits, since ParaView's
    window lists the labels in the order of their text; "volume" as it is."""
    name, _, rest = label.partition(" (")
    number = rehio.surface_id(name + ".reh")
    if number is None:
        return label
    return f"surface {number:>{width}}" + (f" ({rest}" if rest else "")


def region_of_label(label):
    """The region that a label of the list, or a bare name as scripts give
    it, stands for: "surface-3" of "surface  3 (40 triangles)", of
    "surface-3 (40 triangles)" and of "surface-3"."""
    name = label.split(" (", 1)[0]
    words = name.split()
    if len(words) == 2 and words[0] == "surface" and words[1].isdigit():
        return f"surface-{words[1]}"
    return name


def block_name(surface_path):
    """A surface's block: surface_<id>, a name that VTK keeps whole as a
    selector's node name (/Root/surface_3), where it would drop a hyphen."""
    return f"surface_{rehio.surface_id(surface_path)}"


def case_dataset(volume_path, regions, piece, pieces, keep_repeats, fields, complete, progress=lambda f: None):
    """The volume and the chosen surfaces of its conversion as one multiblock
    dataset. A surface entry that cannot be read (a directory, a FIFO, a note
    at its name, a broken file) or whose header differs is left out with a
    warning, and the rest of the case is shown. The j-th surface is read by
    piece j mod pieces, which alone warns; the others hold an empty block."""
    blocks, volume = [], None
    surfaces = rehio.case_surfaces(volume_path, regions)
    # The volume takes most of the time; the surfaces share a tenth.
    volume_share = 0.9 if surfaces else 1.0
    if "volume" in regions:
        grid, volume = volume_dataset(volume_path, piece, pieces, keep_repeats, fields, complete,
                                      lambda fraction: progress(volume_share * fraction))
        blocks.append(("volume", grid))
    warn = vtkOutputWindow.GetInstance().DisplayWarningText
    for j, (_, path, same, error) in enumerate(surfaces):
        progress(volume_share + (1 - volume_share) * j / len(surfaces))
        name = block_name(path)
        mine = j % pieces == piece
        if error is not None:
            if mine:
                warn(f"{error_text(error, path)}; left out of the case\n")
        elif not same:
            if mine:
                warn(f"{path}: left out: its header differs from that of {volume_path}, "
                     "so it comes from another conversion\n")
        elif not mine:
            blocks.append((name, vtkPolyData()))
        else:
            # A file that breaks only after its header is left out of this
            # process's piece; the others hold an empty block for it alike.
            try:
                blocks.append((name, surface_dataset(path, fields)))
            except (rehio.RehLayoutError, OSError) as failure:
                warn(f"{error_text(failure, path)}; left out of the case\n")
                blocks.append((name, vtkPolyData()))
    case = vtkMultiBlockDataSet()
    for i, (name, dataset) in enumerate(blocks):
        case.SetBlock(i, dataset)
        case.GetMetaData(i).Set(vtkCompositeDataSet.NAME(), name)
    return case, volume


def _reduce(controller, value, operation):
    """value combined over the processes (_MIN, _SUM); each of them calls it alike."""
    if controller is None:
        return value
    sent, received = vtkIdTypeArray(), vtkIdTypeArray()
    sent.InsertNextValue(value)
    controller.AllReduce(sent, received, operation)
    return received.GetValue(0)


def _switch(name, label, default, visibility, documentation):
    """The XML of a check box property named name, set through SetNAME."""
    return (f'<IntVectorProperty name="{name}" label="{label}" command="Set{name}" number_of_elements="1" '
            f'default_values="{default}" panel_visibility="{visibility}"><BooleanDomain name="bool"/>'
            f'<Documentation>{documentation}</Documentation></IntVectorProperty>')


@smproxy.reader(name="RehReader", label="REH Reader", extensions="reh", file_description="fgrid2reh output files")
class RehReader(VTKPythonAlgorithmBase):
    """Reads surface-<id>.reh and volume.reh; see the module's description."""

    def __init__(self):
        # The output's type follows the file and the option (RequestDataObject).
        VTKPythonAlgorithmBase.__init__(self, nInputPorts=0, nOutputPorts=1, outputType="vtkDataObject")
        self._path, self._read_surfaces, self._keep_repeats = None, True, False
        self._complete = bool(COMPLETE_BY_DEFAULT)
        self._empty_surfaces = 0
        # What the Output Messages window was told, once a file: (path, message).
        self._told = set()
        self._regions, self._fields = vtkDataArraySelection(), vtkDataArraySelection()
        for selection, names in ((self._regions, ()), (self._fields, SELECTABLE_FIELDS)):
            for name in names:
                selection.AddArray(name)
            selection.AddObserver("ModifiedEvent", lambda *_: self.Modified())

    @smproperty.stringvector(name="FileName")
    @smdomain.filelist()
    @smhint.filechooser(extensions="reh", file_description="fgrid2reh output files")
    def SetFileName(self, path):
        if path != self._path:
            self._path = path
            self._regions.RemoveAllArrays()
            regions, empty = rehio.case_listing(path) if path else ([], [])
            ids = [rehio.surface_id(rehio.region_name(r) + ".reh") for r in regions]
            width = max([len(str(i)) for i in ids if i is not None], default=1)
            for region in regions:
                self._regions.AddArray(listed_label(region, width))
            # Surface files without triangles are left out of the list and counted.
            self._empty_surfaces = len(empty)
            self.Modified()

    def _set(self, attribute, value):
        if bool(value) != getattr(self, attribute):
            setattr(self, attribute, bool(value))
            self.Modified()

    @smproperty.xml(_switch("ReadSurfaceFiles", "Read Surface Files", 1, "default",
                            "Opening volume.reh, read the surface-&lt;id&gt;.reh files beside it chosen under "
                            "Regions as well, as one multiblock dataset. Off: the volume alone."))
    def SetReadSurfaceFiles(self, value):
        self._set("_read_surfaces", value)

    @smproperty.xml(_switch("KeepRepeatedTetrahedra", "Keep Repeated Tetrahedra", 0, "advanced",
                            "Off: each tetrahedron once, at its first listing. On: one cell per listing, the later "
                            "ones duplicate ghost cells (vtkGhostType), which filters count once."))
    def SetKeepRepeatedTetrahedra(self, value):
        self._set("_keep_repeats", value)

    @smproperty.xml(_switch("CompleteFromGrid", "Complete From Grid", COMPLETE_BY_DEFAULT, "default",
                            "Add the tetrahedra that no cell block lists (those whose corners all lie on the "
                            "domain's outer faces or on the planes that cut it into blocks) from the case's "
                            "city.fgrid beside volume.reh, where it is this case's grid, so that every "
                            "tetrahedron of the grid is shown once; they have Block -1. Reading the grid's "
                            "text costs time: see the README."))
    def SetCompleteFromGrid(self, value):
        self._set("_complete", value)

    @smproperty.dataarrayselection(name="Regions")
    def GetRegionSelection(self):
        return self._regions

    @smproperty.dataarrayselection(name="PointFields")
    def GetPointFieldSelection(self):
        return self._fields

    def _chosen(self, selection):
        # A region is chosen by its label or by its name alone, as scripts name it.
        return [region_of_label(selection.GetArrayName(i)) for i in range(selection.GetNumberOfArrays())
                if selection.GetArraySetting(i)]

    def RequestDataObject(self, request, inInfo, outInfo):
        surface = self._path and rehio.kind_of(self._path) == "surface"
        wanted = vtkPolyData if surface else vtkMultiBlockDataSet if self._read_surfaces else vtkUnstructuredGrid
        info = outInfo.GetInformationObject(0)
        if not isinstance(info.Get(vtkDataObject.DATA_OBJECT()), wanted):
            info.Set(vtkDataObject.DATA_OBJECT(), wanted())
        return 1

    def RequestInformation(self, request, inInfo, outInfo):
        outInfo.GetInformationObject(0).Set(vtkAlgorithm.CAN_HANDLE_PIECE_REQUEST(), 1)
        return 1

    def RequestData(self, request, inInfo, outInfo):
        output = vtkDataObject.GetData(outInfo)
        info = outInfo.GetInformationObject(0)
        piece = info.Get(vtkStreamingDemandDrivenPipeline.UPDATE_PIECE_NUMBER()) or 0
        pieces = info.Get(vtkStreamingDemandDrivenPipeline.UPDATE_NUMBER_OF_PIECES()) or 1
        if not self._path:
            return 1
        fields = self._chosen(self._fields)
        result, volume, message, key = None, None, None, rehio.NO_FAULT
        # Every failure is caught here, of whatever kind: each process must
        # reach the reductions below, or the others would wait for it for ever.
        try:
            if isinstance(output, vtkPolyData):
                # A surface file alone is read by the first piece.
                result = surface_dataset(self._path, fields) if piece == 0 else vtkPolyData()
            elif isinstance(output, vtkMultiBlockDataSet):
                result, volume = case_dataset(self._path, self._chosen(self._regions), piece, pieces,
                                              self._keep_repeats, fields, self._complete, self.UpdateProgress)
            else:
                result, volume = volume_dataset(self._path, piece, pieces, self._keep_repeats, fields,
                                                self._complete, self.UpdateProgress)
        except rehio.RehLayoutError as error:
            # One message, and an empty output: nothing of a broken file is shown.
            message, key = str(error), rehio.fault_order(error.path, self._path, error.offset)
        except OSError as error:
            where = error.filename or self._path
            message, key = error_text(error, self._path), rehio.fault_order(where, self._path, 0)
        except BaseException as error:  # noqa: B036 (a failure of any kind, as above)
            message, key = error_text(error, self._path), 0
            if isinstance(error, MemoryError):
                message = f"{self._path}: not enough memory to read it"
        # The processes' controller where each of several processes reads a piece.
        controller = vtkMultiProcessController and pieces > 1 and vtkMultiProcessController.GetGlobalController()
        controller = controller if controller and controller.GetNumberOfProcesses() > 1 else None
        rank = controller.GetLocalProcessId() if controller else 0
        # The first fault in the files, reported by the lowest process that met
        # it; then every process gives an empty output.
        first = _reduce(controller, key, _MIN)
        if first != rehio.NO_FAULT:
            if _reduce(controller, rank if key == first else rehio.NO_FAULT, _MIN) == rank:
                vtkOutputWindow.GetInstance().DisplayErrorText(message + "\n")
            return 1
        # The distinct tetrahedra of the whole file, where the processes hold every piece.
        if volume is not None and (pieces == 1 or controller and controller.GetNumberOfProcesses() == pieces):
            added = _reduce(controller, volume.added, _SUM)
            self._show_unlisted(result, volume, _reduce(controller, volume.distinct, _SUM), added, piece)
        if isinstance(result, vtkMultiBlockDataSet):
            _add_field_array(result, "EmptySurfaceFiles", np.array([self._empty_surfaces], np.int64))
        output.ShallowCopy(result)
        return 1

    def _warn_once(self, path, message):
        if (path, message) not in self._told:
            self._told.add((path, message))
            vtkOutputWindow.GetInstance().DisplayWarningText(message + "\n")

    def _show_unlisted(self, result, volume, distinct, added, piece):
        unlisted = rehio.unlisted_tetrahedra(volume.path, volume.point_count, distinct)
        grid = result.GetBlock(0) if isinstance(result, vtkMultiBlockDataSet) else result
        if unlisted is not None:
            _add_field_array(grid, "UnlistedTetrahedra", np.array([unlisted], np.int64))
        if added:
            _add_field_array(grid, "AddedFromGrid", np.array([added], np.int64))
        if piece != 0:
            return
        if self._complete and volume.incomplete is not None:
            self._warn_once(volume.path, volume.incomplete)
        elif unlisted and not self._complete:
            self._warn_once(volume.path, rehio.unlisted_message(volume.path, unlisted, distinct + unlisted) +
                            " Turn on Complete From Grid (CompleteFromGrid) to add them from "
                            "city.fgrid.")
