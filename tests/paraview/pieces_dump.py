"""Run by pieces_test.py under mpiexec pvbatch --symmetric: each process
opens a file through the reader plugin and saves the piece it holds.

    pvbatch --symmetric pieces_dump.py FILE OUT_DIR [--regions R ...] [--fields F ...]
                                       [--complete 0|1] [--no-positioned-reads] [--fail-on-process R]

--no-positioned-reads takes os.pread and os.preadv away on every process, as
Windows' Python lacks them; --fail-on-process R makes rehio's piece reader
raise a RuntimeError on process R alone.
"""

import argparse
import os

import numpy as np
from paraview import simple
from vtkmodules.numpy_interface import dataset_adapter as dsa
from vtkmodules.vtkParallelCore import vtkMultiProcessController


def arrays_of(dataset, prefix):
    data = dsa.WrapDataObject(dataset)
    saved = {f"{prefix}points": np.asarray(data.Points if data.GetNumberOfPoints() else np.zeros((0, 3)))}
    for name in data.PointData.keys():
        saved[f"{prefix}point.{name}"] = np.asarray(data.PointData[name])
    for name in data.CellData.keys():
        saved[f"{prefix}cell.{name}"] = np.asarray(data.CellData[name])
    for name in ("UnlistedTetrahedra", "AddedFromGrid"):
        if dataset.GetFieldData().GetArray(name) is not None:
            saved[f"{prefix}field.{name}"] = np.array(dataset.GetFieldData().GetArray(name).GetValue(0))
    cells = dataset.GetCells() if dataset.IsA("vtkUnstructuredGrid") else dataset.GetPolys()
    if cells is not None and cells.GetNumberOfCells():
        saved[f"{prefix}cells"] = dsa.vtkDataArrayToVTKArray(cells.GetConnectivityArray()).reshape(
            cells.GetNumberOfCells(), -1)
    return saved


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("out")
    parser.add_argument("--regions", nargs="*")
    parser.add_argument("--fields", nargs="*")
    parser.add_argument("--complete", type=int)
    parser.add_argument("--no-positioned-reads", action="store_true")
    parser.add_argument("--fail-on-process", type=int)
    args = parser.parse_args()
    rank = vtkMultiProcessController.GetGlobalController().GetLocalProcessId()
    if args.no_positioned_reads:
        for name in ("pread", "preadv"):
            if hasattr(os, name):
                delattr(os, name)
    if args.fail_on_process == rank:
        import rehio  # the plugin's own, loaded with it

        def fail(*_, **__):
            raise RuntimeError("made to fail on this process alone")
        rehio.read_volume_piece = fail

    reader = simple.OpenDataFile(args.file)
    reader.ReadSurfaceFiles = int(args.regions is not None)
    if args.regions is not None:
        reader.Regions = args.regions
    if args.fields is not None:
        reader.PointFields = args.fields
    if args.complete is not None:
        reader.CompleteFromGrid = args.complete
    reader.UpdatePipeline()
    output = reader.GetClientSideObject().GetOutputDataObject(0)
    saved = {}
    if output.IsA("vtkMultiBlockDataSet"):
        names = [output.GetMetaData(i).Get(output.NAME()) for i in range(output.GetNumberOfBlocks())]
        saved["blocks"] = np.array(names)
        for i, name in enumerate(names):
            saved.update(arrays_of(output.GetBlock(i), f"{name}/"))
    else:
        saved.update(arrays_of(output, ""))
        integrated = simple.IntegrateVariables(Input=reader)
        integrated.UpdatePipeline()
        result = integrated.GetClientSideObject().GetOutputDataObject(0)
        volume = result.GetCellData().GetArray("Volume")
        if rank == 0 and volume is not None:   # none where the file gave no cells
            saved["integrated_volume"] = np.array(volume.GetValue(0))
    np.savez(os.path.join(args.out, f"rank-{rank}.npz"), **saved)
    simple.Disconnect()


if __name__ == "__main__":
    main()
