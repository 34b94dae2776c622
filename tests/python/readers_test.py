"""rehio, the reading of .reh files with numpy alone (python/rehio):
converted cases read back against their case files and reh-inspect's
summary, pieces against whole reads (also without positioned reads, as on
Windows), the unlisted tetrahedra, and files that break their layout, each
refused with the offset and words that reh-inspect gives for it.

    python3 readers_test.py --cases DIR --reh-inspect PROGRAM

DIR holds the cases of tests/paraview/convert_cases.py.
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
PYTHON_DIR = HERE.parent.parent / "python"
sys.path.insert(0, str(PYTHON_DIR))
sys.path.insert(0, str(HERE.parent / "paraview"))

import case_files  # noqa: E402
import rehio  # noqa: E402
from rehio import layouts, positioned  # noqa: E402

CASES = None
REH_INSPECT = None


def distinct_first_listings(tetras):
    """The positions of each tetrahedron's first listing among records (M, 4),
    judged by the corners alone."""
    keys = np.ascontiguousarray(tetras.astype(np.int64)).view([("c", "<i8", 4)]).ravel()
    return np.sort(np.unique(keys, return_index=True)[1])


@contextlib.contextmanager
def without_positioned_reads():
    """os.pread and os.preadv taken away, as Windows' Python lacks them."""
    saved = {name: getattr(os, name) for name in ("pread", "preadv") if hasattr(os, name)}
    for name in saved:
        delattr(os, name)
    try:
        yield
    finally:
        for name, function in saved.items():
            setattr(os, name, function)


class ConvertedCase(unittest.TestCase):
    """Every file of a converted case, value for value, against the case
    files read here independently."""

    def check_case(self, name):
        directory = CASES / name
        case = case_files.read_case(directory)
        surfaces = rehio.case_surface_files(directory / "volume.reh")
        summary = case_files.inspect_summary(REH_INSPECT, [directory / "volume.reh"] + surfaces)

        volume = rehio.read_volume(directory / "volume.reh", keep_repeats=True)
        expected = summary[str(directory / "volume.reh")]
        self.assertEqual((len(volume.points), len(volume.block_sizes), len(volume.tetras)), expected["counts"])
        self.assertEqual(volume.records, len(volume.tetras))
        self.assertEqual(int(np.count_nonzero(volume.repeats)), expected["repeats"])
        for f, field in enumerate(rehio.VERTEX_FIELDS):
            self.assertEqual((volume.minimum[f], volume.maximum[f]), expected["ranges"][field], field)
        self.check_point_fields(volume, case, np.arange(len(case.points)))
        # Every record is a tetrahedron of the grid, in the grid's order
        # within its block, and each block's records carry its number.
        order = {tuple(t): i for i, t in reversed(list(enumerate(case.tetras.tolist())))}
        positions = np.array([order[tuple(t)] for t in volume.tetras.tolist()])
        starts = np.concatenate(([0], np.cumsum(volume.block_sizes)))
        for b in range(len(volume.block_sizes)):
            within = positions[starts[b]:starts[b + 1]]
            self.assertTrue(np.all(np.diff(within) > 0), f"block {b}")
            self.assertTrue(np.all(volume.blocks[starts[b]:starts[b + 1]] == b))
        # Repeats are exactly the listings after a tetrahedron's first.
        first = distinct_first_listings(volume.tetras)
        self.assertTrue(np.array_equal(np.flatnonzero(~volume.repeats), first))
        once = rehio.read_volume(directory / "volume.reh")
        self.assertIsNone(once.repeats)
        self.assertTrue(np.array_equal(once.tetras, volume.tetras[first]))
        self.assertTrue(np.array_equal(once.blocks, volume.blocks[first]))
        # The grid's tetrahedra that no block lists, from city.fgrid beside it.
        listed = {tuple(t) for t in volume.tetras.tolist()}
        self.assertEqual(once.unlisted, sum(tuple(t) not in listed for t in case.tetras.tolist()))

        for path in surfaces:
            surface = rehio.read_surface(path)
            self.assertEqual(surface.header, volume.header)
            sid = rehio.surface_id(path)
            grid_triangles = case.triangles[case.surface_ids == sid]
            lengths = np.linalg.norm(surface.normals, axis=1)
            zero = int(np.count_nonzero(lengths == 0))
            self.assertEqual((len(surface.points), len(surface.triangles), zero), summary[str(path)]["counts"], path)
            self.assertTrue(np.all((lengths == 0) | (np.abs(lengths - 1) < 1e-6)), path)
            # Local corners name the same points as the grid's corners.
            self.assertTrue(np.array_equal(surface.points[surface.triangles], case.points[grid_triangles]), path)
            first_use = np.unique(surface.triangles.reshape(-1), return_index=True)[1]
            global_points = grid_triangles.reshape(-1)[first_use]
            self.check_point_fields(surface, case, global_points)

    def check_point_fields(self, content, case, points):
        self.assertTrue(np.array_equal(content.points, case.points[points]))
        fields = content.fields
        self.assertEqual(list(fields), list(rehio.POINT_FIELDS))
        self.assertTrue(np.array_equal(fields["Density"], case.density[points]))
        self.assertTrue(np.array_equal(fields["Energy"], case.energy[points]))
        self.assertTrue(np.array_equal(fields["Momentum"], case.momentum[points]))
        self.assertTrue(np.array_equal(fields["MomentumMagnitude"], np.sqrt(
            (case.momentum[points, 0] ** 2 + case.momentum[points, 1] ** 2) + case.momentum[points, 2] ** 2)))
        for array in (content.points, fields["Density"], fields["Momentum"]):
            self.assertTrue(array.flags.c_contiguous)

    def test_example_case(self):
        self.check_case("small")

    def test_case_with_bisected_blocks(self):
        self.check_case("blocks")

    def test_fields_not_asked_for_are_left_out(self):
        surface = rehio.read_surface(CASES / "small" / "surface-1.reh", fields=["Energy"])
        volume = rehio.read_volume(CASES / "small" / "volume.reh", fields=[])
        self.assertEqual((list(surface.fields), list(volume.fields)), (["Energy"], []))


class Layouts(unittest.TestCase):
    """The dtypes against the bytes of the converted example: 120 points and
    392 tetrahedron records in 4 cell blocks, surface-1.reh with 30 vertices
    and 40 triangles, surface-4.reh with none."""

    def test_dtypes_frame_the_example(self):
        volume = (CASES / "small" / "volume.reh").read_bytes()
        surface = (CASES / "small" / "surface-1.reh").read_bytes()
        self.assertEqual([d.itemsize for d in (rehio.HEADER, rehio.VERTEX, rehio.TRIANGLE, rehio.BLOCK_HEAD,
                                                rehio.TETRAHEDRON, rehio.SURFACE_COUNTS)], [148, 72, 36, 52, 16, 8])
        header = np.frombuffer(volume, rehio.HEADER, count=1)[0]
        self.assertEqual(header["Magic"], rehio.MAGIC)
        minimum = list(rehio.read_volume(CASES / "small" / "volume.reh").minimum)
        self.assertEqual(list(header["Minimum"].tolist()), minimum)
        self.assertEqual(np.frombuffer(volume, layouts.POINT_COUNT, 1, layouts.HEADER_SIZE)[0], 120)
        first_block = layouts.VOLUME_VERTICES_START + rehio.VERTEX.itemsize * 120
        self.assertEqual(first_block, 152 + 72 * 120)
        at, sizes = first_block, []
        while at < len(volume):
            head = np.frombuffer(volume, rehio.BLOCK_HEAD, 1, at)[0]
            self.assertTrue(np.all(head["Bounds"][0::2] < head["Bounds"][1::2]))
            sizes.append(int(head["K"]))
            at += rehio.BLOCK_HEAD.itemsize + rehio.TETRAHEDRON.itemsize * sizes[-1]
        self.assertEqual((at, len(sizes), sum(sizes)), (len(volume), 4, 392))
        self.assertEqual(layouts.BLOCK_COUNT_OFFSET, 48)
        counts = np.frombuffer(surface, rehio.SURFACE_COUNTS, 1, layouts.HEADER_SIZE)[0]
        self.assertEqual((counts["V"], counts["T"]), (30, 40))
        self.assertEqual(len(surface), layouts.SURFACE_VERTICES_START + 72 * 30 + 36 * 40)
        triangles = np.frombuffer(surface, rehio.TRIANGLE, 40, 156 + 72 * 30)
        self.assertLess(int(triangles["Pids"].max()), 30)
        self.assertEqual(len((CASES / "small" / "surface-4.reh").read_bytes()), layouts.SURFACE_VERTICES_START)

    def test_reading_needs_neither_vtk_nor_paraview(self):
        script = ("import sys\n"
                  "for name in ('vtk', 'vtkmodules', 'paraview'): sys.modules[name] = None\n"
                  f"sys.path.insert(0, {str(PYTHON_DIR)!r})\n"
                  "import rehio\n"
                  f"print(len(rehio.read_volume({str(CASES / 'small' / 'volume.reh')!r}).tetras))\n")
        run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout.strip()), (0, "300"), run.stderr)


class Pieces(unittest.TestCase):
    """Pieces of a volume file against the whole file read with each
    tetrahedron once, however it is cut and however it is read."""

    def test_pieces_are_the_whole_read_however_cut(self):
        for name in ("small", "blocks"):
            path = CASES / name / "volume.reh"
            whole = rehio.read_volume(path)
            for with_positioned_reads in (True, False):
                for pieces in (1, 2, 3, 4, 7):
                    with self.subTest(name=name, pieces=pieces, positioned_reads=with_positioned_reads):
                        with contextlib.ExitStack() as stack:
                            if not with_positioned_reads:
                                stack.enter_context(without_positioned_reads())
                            parts = [rehio.read_volume_piece(path, p, pieces) for p in range(pieces)]
                        cells = np.concatenate([q.point_ids[q.tetras] for q in parts])
                        self.assertTrue(np.array_equal(cells, whole.tetras))
                        self.assertTrue(np.array_equal(np.concatenate([q.blocks for q in parts]), whole.blocks))
                        self.assertEqual(sum(q.distinct for q in parts), len(whole.tetras))
                        for q in parts:
                            self.assertTrue(np.array_equal(q.points, whole.points[q.point_ids]))
                            for field, values in q.fields.items():
                                self.assertTrue(np.array_equal(values, whole.fields[field][q.point_ids]), field)
                            self.assertTrue(np.array_equal(np.unique(q.tetras), np.arange(len(q.points))))
            records = rehio.read_volume(path, keep_repeats=True)
            kept = rehio.read_volume_piece(path, keep_repeats=True)
            self.assertTrue(np.array_equal(kept.point_ids[kept.tetras], records.tetras))
            self.assertTrue(np.array_equal(kept.repeats, records.repeats))

    def test_reads_with_and_without_positioned_reads_give_the_same_bytes(self):
        path = CASES / "blocks" / "volume.reh"
        size = path.stat().st_size
        with positioned.PositionedFile(path) as source:
            with_them = [source.read(at, 70000) for at in (0, 152, size - 100, size, size + 5)]
        with without_positioned_reads(), positioned.PositionedFile(path) as source:
            without = [source.read(at, 70000) for at in (0, 152, size - 100, size, size + 5)]
            records = np.empty((10, 4), np.uint32)
            with self.assertRaises(OSError):
                source.read_into(records, size - 100)
        data = path.read_bytes()
        self.assertEqual(with_them, without)
        self.assertEqual(without, [data[at:at + 70000] for at in (0, 152, size - 100, size, size + 5)])

    def test_pieces_hold_about_equal_counts_of_tetrahedra(self):
        # Cut by record count, 4 pieces of this case differ by 11 %: the later
        # blocks hold more repeats.
        path = CASES / "blocks" / "volume.reh"
        for pieces in (2, 4):
            with self.subTest(pieces=pieces):
                cells = [len(rehio.read_volume_piece(path, p, pieces).tetras) for p in range(pieces)]
                self.assertLessEqual(max(cells) / min(cells), 1.05, cells)

    def test_more_pieces_than_records_gives_empty_pieces(self):
        piece = rehio.read_volume_piece(CASES / "small" / "volume.reh", 0, 1000)
        self.assertEqual((len(piece.tetras), len(piece.points)), (0, 0))

    def test_fault_in_the_records_is_found_by_the_piece_holding_them(self):
        volume = (CASES / "small" / "volume.reh").read_bytes()
        first_block = 152 + 72 * 120
        k0 = struct.unpack_from("<I", volume, first_block + 48)[0]
        at = first_block + 52 + 16 * k0 + 52 + 4   # block 1, record 0, corner 1
        with tempfile.TemporaryDirectory() as work:
            broken = Path(work, "volume.reh")
            broken.write_bytes(put_u32(at, 500)(volume))
            expected = case_files.inspect_fault(REH_INSPECT, broken)
            found = []
            for p in range(4):
                try:
                    rehio.read_volume_piece(broken, p, 4)
                except rehio.RehLayoutError as error:
                    found.append(str(error))
            self.assertEqual(found, [expected])


class Unlisted(unittest.TestCase):
    """The grid's tetrahedra listed in no cell block, from the header of the
    city.fgrid beside the volume file."""

    def test_example_counts_and_sentence(self):
        volume = rehio.read_volume(CASES / "small" / "volume.reh")
        self.assertEqual((volume.unlisted, len(volume.tetras)), (60, 300))
        message = rehio.unlisted_message("volume.reh", 60, 360)
        self.assertEqual(message, "volume.reh: 60 of the grid's 360 tetrahedra are listed in no cell block. "
                                  "A cell block lists a tetrahedron only when one of its corners lies strictly "
                                  "inside the block's box, so a tetrahedron whose corners all lie on the domain's "
                                  "outer faces or on cutting planes is listed in none.")

    def test_grid_header_as_the_converter_reads_it(self):
        volume = (CASES / "small" / "volume.reh").read_bytes()
        rows = [
            # (city.fgrid's first bytes or None, unlisted)
            (None, None),
            (b"120 188 360\n-2.5", 60),
            (b"  0x78\t0274\r\n0550 1e3", 60),      # hexadecimal and octal, as %li reads them
            (b"+120 188 +360", 60),
            (b"121 188 360", None),                 # another grid: its point count differs
            (b"120 188 299", None),                 # fewer tetrahedra than the file lists
            (b"120 188", None),
            (b"120 188 x", None),
            (b"120 188 -360", None),
        ]
        with tempfile.TemporaryDirectory() as work:
            Path(work, "volume.reh").write_bytes(volume)
            for grid, unlisted in rows:
                with self.subTest(grid=grid):
                    if grid is None:
                        Path(work, "city.fgrid").unlink(missing_ok=True)
                    else:
                        Path(work, "city.fgrid").write_bytes(grid)
                    self.assertEqual(rehio.read_volume(Path(work, "volume.reh")).unlisted, unlisted)




class Complete(unittest.TestCase):
    """complete=True: the grid's tetrahedra that no cell block lists added
    from city.fgrid, so that the cells are the grid's, each once; nothing
    added, with one warning, where the grid is not the file's own."""

    def check_complete(self, directory):
        path = directory / "volume.reh"
        grid = case_files.read_case(directory)
        expected = case_files.sorted_rows(grid.tetras)
        plain = rehio.read_volume(path)
        volume = rehio.read_volume(path, complete=True)
        self.assertIsNone(volume.incomplete)
        self.assertEqual(volume.added, plain.unlisted)
        self.assertTrue(np.array_equal(case_files.sorted_rows(volume.tetras), expected))
        self.assertTrue(np.all(volume.blocks[len(plain.tetras):] == -1))
        self.assertTrue(np.array_equal(volume.tetras[:len(plain.tetras)], plain.tetras))
        whole = case_files.tetra_volumes(grid.points, grid.tetras).sum()
        integrated = case_files.tetra_volumes(volume.points, volume.tetras).sum()
        self.assertAlmostEqual(integrated / whole, 1, delta=1e-12)
        kept = rehio.read_volume(path, keep_repeats=True, complete=True)
        self.assertTrue(np.array_equal(case_files.sorted_rows(kept.tetras[~kept.repeats]), expected))
        for pieces in (1, 2, 3):
            with self.subTest(pieces=pieces):
                parts = [rehio.read_volume_piece(path, p, pieces, complete=True) for p in range(pieces)]
                cells = np.concatenate([q.point_ids[q.tetras] for q in parts])
                self.assertTrue(np.array_equal(case_files.sorted_rows(cells), expected))
                self.assertEqual(sum(q.added for q in parts), plain.unlisted)
                for q in parts:
                    self.assertTrue(np.array_equal(q.points, grid.points[q.point_ids]))
                    self.assertTrue(np.array_equal(np.unique(q.tetras), np.arange(len(q.points))))
                kept = [rehio.read_volume_piece(path, p, pieces, keep_repeats=True, complete=True)
                        for p in range(pieces)]
                cells = np.concatenate([q.point_ids[q.tetras[~q.repeats]] for q in kept])
                self.assertTrue(np.array_equal(case_files.sorted_rows(cells), expected))
        return plain.unlisted

    def test_every_tetrahedron_of_the_grid_once(self):
        self.assertEqual(self.check_complete(CASES / "small"), 60)
        self.check_complete(CASES / "blocks")
        self.check_complete(CASES / "chain")

    def test_another_grid_adds_nothing_and_warns_once(self):
        small = CASES / "small"
        grid_text = (small / "city.fgrid").read_text()
        numbers = grid_text.split()
        moved = list(numbers)
        moved[3 + 7] = repr(float(numbers[3 + 7]) + 1e-9)     # the x coordinate of point 8
        rows = [
            # (city.fgrid's text or None, words of the warning)
            (None, "volume.reh: no city.fgrid beside it"),
            ("121 " + " ".join(numbers[1:]), "holds 121 points, "),
            (" ".join(moved), "the x coordinate of point 8 is not that of"),
            # The same points with a tetrahedron fewer: the file lists tetrahedra that the grid lacks.
            (" ".join(numbers[:2] + ["359"] + numbers[3:-4]), "holds 359 tetrahedra"),
            ("120 188 360 x", "cannot be read"),
        ]
        with tempfile.TemporaryDirectory() as work:
            shutil.copy(small / "volume.reh", work)
            path = Path(work, "volume.reh")
            for text, words in rows:
                with self.subTest(words=words):
                    if text is None:
                        Path(work, "city.fgrid").unlink(missing_ok=True)
                    else:
                        Path(work, "city.fgrid").write_text(text)
                    with self.assertWarns(RuntimeWarning) as caught:
                        volume = rehio.read_volume(path, complete=True)
                    self.assertIn(words, str(caught.warning))
                    self.assertIn("not added", str(caught.warning))
                    self.assertEqual((volume.added, len(volume.tetras)), (0, 300))
                    self.assertEqual(volume.incomplete, str(caught.warning))
                    if "tetrahedra" not in words:   # pieces judge the grid's points alone
                        with self.assertWarns(RuntimeWarning):
                            piece = rehio.read_volume_piece(path, 0, 2, complete=True)
                        self.assertEqual(piece.added, 0)


def put_u32(at, value):
    return lambda data: data[:at] + struct.pack("<I", value) + data[at + 4:]


def cut_at(size):
    return lambda data: data[:size]


class BrokenFiles(unittest.TestCase):
    """Each fault gives one RehLayoutError whose text is reh-inspect's line
    for the same file, offset and all."""

    def test_faults_worded_as_reh_inspect_words_them(self):
        volume = (CASES / "small" / "volume.reh").read_bytes()
        surface = (CASES / "small" / "surface-1.reh").read_bytes()
        n = struct.unpack_from("<I", volume, 148)[0]
        blocks = 152 + 72 * n
        k0 = struct.unpack_from("<I", volume, blocks + 48)[0]
        block1 = blocks + 52 + 16 * k0
        v, t = struct.unpack_from("<II", surface, 148)
        triangles = 156 + 72 * v
        cases = [
            # (what, file name, original bytes, change)
            ("empty file", "volume.reh", volume, cut_at(0)),
            ("wrong magic", "volume.reh", volume, lambda d: b"SREX" + d[4:]),
            ("header cut short", "surface-1.reh", surface, cut_at(100)),
            ("counts cut short", "surface-1.reh", surface, cut_at(150)),
            ("vertex record cut short", "surface-1.reh", surface, cut_at(156 + 72 * 3 + 10)),
            ("triangle record cut short", "surface-1.reh", surface, cut_at(len(surface) - 5)),
            ("bytes after the last record", "surface-1.reh", surface, lambda d: d + b"\0\0\0"),
            ("local index not below V", "surface-1.reh", surface, put_u32(triangles + 36 * 2 + 4, v)),
            ("point count cut short", "volume.reh", volume, cut_at(150)),
            ("point record cut short", "volume.reh", volume, cut_at(152 + 72 * 5 + 1)),
            ("cell block head cut short", "volume.reh", volume, cut_at(block1 + 20)),
            ("tetrahedron record cut short", "volume.reh", volume, cut_at(block1 + 52 + 16 * 3 + 7)),
            ("K above a block's capacity", "volume.reh", volume, put_u32(blocks + 48, 100000)),
            ("point index not below N", "volume.reh", volume, put_u32(block1 + 52 + 16 * 3 + 8, n)),
        ]
        read = {"volume.reh": [rehio.read_volume, rehio.read_volume_piece], "surface-1.reh": [rehio.read_surface]}
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "x")
            for what, name, original, change in cases:
                with self.subTest(what):
                    shutil.rmtree(path, ignore_errors=True)
                    os.mkdir(path)
                    broken = os.path.join(path, name)
                    Path(broken).write_bytes(change(original))
                    expected = case_files.inspect_fault(REH_INSPECT, broken)
                    # read_reh tells the kind by the name and refuses alike.
                    for reader in read[name] + [rehio.read_reh]:
                        with self.assertRaises(rehio.RehLayoutError) as caught:
                            reader(broken)
                        self.assertEqual(str(caught.exception), expected, reader.__name__)

    def test_unreadable_file_is_an_os_error(self):
        for reader in (rehio.read_volume, rehio.read_volume_piece):
            with self.assertRaises(OSError):
                reader(CASES / "no such directory" / "volume.reh")


class CaseDirectory(unittest.TestCase):
    def test_surface_id_takes_only_the_converters_names(self):
        # The converter's rule, which reh-inspect follows too: the id without
        # sign or leading zero, at most 2147483647, in ASCII digits.
        cases = [("surface-0.reh", 0), ("surface-7.reh", 7), ("surface-10.reh", 10),
                 ("surface-2147483647.reh", 2147483647), ("surface-2147483648.reh", None),
                 ("surface-99999999999.reh", None), ("surface-007.reh", None), ("surface-00.reh", None),
                 ("surface--1.reh", None), ("surface-+1.reh", None), ("surface- 1.reh", None),
                 ("surface-.reh", None), ("surface-1a.reh", None), ("Surface-1.reh", None),
                 ("surface-1.REH", None), ("surface-1.reh.partial", None), ("volume.reh", None),
                 ("surface-\u0661.reh", None), ("case/surface-3.reh", 3)]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(rehio.surface_id(name), expected)

    def test_surface_files_in_order_of_id_and_kinds(self):
        with tempfile.TemporaryDirectory() as work:
            names = ["volume.reh", "surface-10.reh", "surface-2.reh", "surface-2.reh.partial",
                     "surface-x.reh", "surface-.reh", "surface-007.reh", "notes.txt"]
            for name in names:
                Path(work, name).write_bytes(b"")
            listed = [os.path.basename(p) for p in rehio.case_surface_files(os.path.join(work, "volume.reh"))]
            self.assertEqual(listed, ["surface-2.reh", "surface-10.reh"])
        self.assertEqual(rehio.region_label(CASES / "small" / "surface-1.reh"), "surface-1 (40 triangles)")
        self.assertEqual(rehio.region_name("surface-1 (40 triangles)"), "surface-1")
        # A file named otherwise is a surface when the surface counts frame it exactly.
        with tempfile.TemporaryDirectory() as work:
            for name, kind in (("surface-1.reh", "surface"), ("volume.reh", "volume")):
                renamed = Path(work, "copy.reh")
                shutil.copy(CASES / "small" / name, renamed)
                self.assertEqual(rehio.kind_of(str(renamed)), kind)
                self.assertIsInstance(rehio.read_reh(str(renamed)),
                                      rehio.RehSurface if kind == "surface" else rehio.RehVolume)


def main():
    global CASES, REH_INSPECT
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", type=Path, required=True)
    parser.add_argument("--reh-inspect", type=Path, required=True)
    args, rest = parser.parse_known_args()
    CASES, REH_INSPECT = args.cases.resolve(), args.reh_inspect
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
