"""The reader plugin under mpiexec pvbatch: each process reads its piece of
volume.reh. Against the file read here with numpy alone (not through the
plugin): every process holds a non-empty piece, together they hold every
tetrahedron exactly once (its first listing), coordinates and fields bit for
bit, the volume of the pieces is the mesh's, and a selection of regions and
fields reads just those. The same without positioned reads (as on Windows),
a failure of one process alone ends every process with its error, and FIFOs
at volume.reh and at surface entries hold no process and are told once.
Each run starts through reh-paraview, as a user starts it.

    python3 pieces_test.py --cases DIR --launcher reh-paraview --mpiexec PROGRAM --pvbatch PROGRAM [--processes 2 4]
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import case_files  # noqa: E402

ARGS = None


def read_volume_file(path):
    """Points (N, 9) and every tetrahedron record (M, 4) with its block."""
    data = np.fromfile(path, np.uint8)
    n = int(data[148:152].view("<u4")[0])
    vertices = data[152:152 + 72 * n].view("<f8").reshape(n, 9)
    at, tetras, blocks = 152 + 72 * n, [], []
    while at < len(data):
        k = int(data[at + 48:at + 52].view("<u4")[0])
        tetras.append(data[at + 52:at + 52 + 16 * k].view("<u4").reshape(k, 4))
        blocks.append(np.full(k, len(blocks)))
        at += 52 + 16 * k
    return vertices, np.concatenate(tetras).astype(np.int64), np.concatenate(blocks)


def first_listings(tetras):
    keys = np.ascontiguousarray(tetras).view([("c", "<i8", 4)]).ravel()
    first = np.unique(keys, return_index=True)[1]
    return np.sort(first)



def run_mpi(command, timeout):
    """Runs command in a process group of its own, all of which is killed when
    it outlives timeout; returns (status, stdout, stderr), status None then."""
    run = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           start_new_session=True)
    try:
        out, errors = run.communicate(timeout=timeout)
        return run.returncode, out, errors
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        out, errors = run.communicate()
        return None, out, errors


def run_pieces(path, processes, *options, timeout=600):
    """Each process's piece, and the run's error output."""
    out = tempfile.mkdtemp(prefix="pieces-")
    command = [str(ARGS.launcher), str(ARGS.mpiexec), "--allow-run-as-root", "--oversubscribe", "-n", str(processes),
               str(ARGS.pvbatch), "--symmetric", str(HERE / "pieces_dump.py"), str(path), out, *options]
    status, stdout, errors = run_mpi(command, timeout)
    assert status is not None, f"{command} still ran after {timeout} s and was stopped:\n{stdout}\n{errors}"
    assert status == 0, f"{command} failed:\n{stdout}\n{errors}"
    pieces = [dict(np.load(Path(out, f"rank-{r}.npz"))) for r in range(processes)]
    for r in range(processes):
        os.remove(Path(out, f"rank-{r}.npz"))
    os.rmdir(out)
    return pieces, errors



class Pieces(unittest.TestCase):
    def check_case(self, name, processes_to_try, *options):
        path = ARGS.cases / name / "volume.reh"
        vertices, tetras, blocks = read_volume_file(path)
        distinct = first_listings(tetras)
        grid = case_files.read_case(path.parent)
        complete = "--complete" not in options or options[options.index("--complete") + 1] == "1"
        for processes in processes_to_try:
            with self.subTest(processes=processes):
                pieces, errors = run_pieces(path, processes, *options)
                held = []
                for r, piece in enumerate(pieces):
                    self.assertGreater(len(piece.get("cells", [])), 0, f"process {r} holds nothing")
                    ids = piece["point.GlobalPointIds"]
                    self.assertTrue(np.array_equal(piece["points"], vertices[ids, 0:3]))
                    for field, columns in (("Density", 3), ("Energy", 4), ("MomentumMagnitude", 8)):
                        self.assertTrue(np.array_equal(piece[f"point.{field}"].view(np.uint64),
                                                       vertices[ids, columns].view(np.uint64)), field)
                    self.assertTrue(np.array_equal(piece["point.Momentum"], vertices[ids, 5:8]))
                    held.append((ids[piece["cells"]], piece["cell.Block"]))
                    # The grid's tetrahedra in no block, the same on every process.
                    unlisted = len(grid.tetras) - len(distinct)
                    self.assertEqual(int(piece["field.UnlistedTetrahedra"]), unlisted)
                cells = np.concatenate([c for c, _ in held])
                cell_blocks = np.concatenate([b for _, b in held])
                listed = cell_blocks >= 0
                # Every listed tetrahedron once, at its first listing, in file order.
                self.assertTrue(np.array_equal(cells[listed], tetras[distinct]))
                self.assertTrue(np.array_equal(cell_blocks[listed], blocks[distinct]))
                if complete:
                    # With the grid's unlisted ones, each on one process: the grid's tetrahedra, each once.
                    self.assertTrue(np.array_equal(case_files.sorted_rows(cells), case_files.sorted_rows(grid.tetras)))
                    self.assertEqual(int(pieces[0]["field.AddedFromGrid"]), unlisted)
                    expected_volume = case_files.tetra_volumes(grid.points, grid.tetras).sum()
                else:
                    self.assertTrue(np.all(listed))
                    expected_volume = case_files.tetra_volumes(vertices[:, :3], tetras[distinct]).sum()
                    if unlisted:
                        self.assertEqual(errors.count("Turn on Complete From Grid (CompleteFromGrid)"), 1, errors)
                self.assertAlmostEqual(float(pieces[0]["integrated_volume"]) / expected_volume, 1, delta=1e-9)

    def test_example_case(self):
        self.check_case("small", ARGS.processes)

    def test_case_with_bisected_blocks(self):
        self.check_case("blocks", ARGS.processes)

    def test_without_the_grids_tetrahedra(self):
        self.check_case("small", [2], "--complete", "0")

    def test_without_positioned_reads(self):
        self.check_case("blocks", [2], "--no-positioned-reads")

    def test_one_process_failing_alone_ends_every_process_with_its_error(self):
        # Without the agreement every other process would wait for it for ever.
        pieces, errors = run_pieces(ARGS.cases / "small" / "volume.reh", 2, "--fail-on-process", "1", timeout=180)
        self.assertIn("volume.reh: cannot be read: RuntimeError: made to fail on this process alone", errors)
        self.assertEqual(errors.count("made to fail on this process alone"), 1, errors)
        for piece in pieces:
            self.assertEqual(len(piece.get("cells", [])), 0)

    def test_fifos_block_no_process_and_are_told_once(self):
        # A FIFO that nobody writes at volume.reh, at the grid, and at two
        # surface entries beside a directory: every process goes on at once.
        with tempfile.TemporaryDirectory() as work:
            case = Path(work, "small")
            shutil.copytree(ARGS.cases / "small", case)
            (case / "city.fgrid").unlink()
            os.mkfifo(case / "city.fgrid")
            os.mkfifo(case / "surface-8.reh")
            os.mkfifo(case / "surface-9.reh")
            (case / "surface-10.reh").mkdir()
            pieces, errors = run_pieces(case / "volume.reh", 2, "--regions", "volume", "surface-1", "surface-8",
                                        "surface-9", "surface-10", timeout=180)
            for name, what in (("surface-8", "not a regular file"), ("surface-9", "not a regular file"),
                               ("surface-10", "is a directory")):
                self.assertEqual(errors.count(f"{case / name}.reh: {what}; left out of the case"), 1, errors)
            self.assertEqual(errors.count(f"{case / 'city.fgrid'}: cannot be read"), 1, errors)
            for piece in pieces:
                self.assertEqual(list(piece["blocks"]), ["volume", "surface_1"])
                self.assertNotIn("volume/field.UnlistedTetrahedra", piece)
            self.assertEqual(sum(len(p.get("volume/cells", [])) for p in pieces), 300)
            self.assertEqual(sum(len(p.get("surface_1/cells", [])) for p in pieces), 40)

            (case / "volume.reh").unlink()
            os.mkfifo(case / "volume.reh")
            pieces, errors = run_pieces(case / "volume.reh", 2, timeout=180)
            self.assertEqual(errors.count(f"{case / 'volume.reh'}: not a regular file"), 1, errors)
            for piece in pieces:
                self.assertEqual(len(piece.get("cells", [])), 0)

    def test_selection_reads_only_what_is_chosen(self):
        pieces, _ = run_pieces(ARGS.cases / "small" / "volume.reh", 2, "--regions", "surface-1",
                               "surface-2", "--fields", "Energy")
        for piece in pieces:
            self.assertEqual(list(piece["blocks"]), ["surface_1", "surface_2"])
            point_arrays = {k.split("/")[1] for k in piece if k.startswith("surface_") and "/point." in k}
            self.assertTrue(point_arrays <= {"point.Energy"}, point_arrays)
        # Each surface is read by one process.
        triangles = [sum(len(p.get(f"surface_{i}/cells", [])) for p in pieces) for i in (1, 2)]
        self.assertEqual(triangles[0], 40)
        self.assertTrue(all("surface_1/point.Energy" in p or "surface_1/cells" not in p for p in pieces))


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", type=Path, required=True)
    parser.add_argument("--launcher", type=Path, required=True)
    parser.add_argument("--mpiexec", type=Path, required=True)
    parser.add_argument("--pvbatch", type=Path, required=True)
    parser.add_argument("--processes", type=int, nargs="+", default=[2, 4])
    ARGS, rest = parser.parse_known_args()
    ARGS.cases = ARGS.cases.resolve()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
