"""The reading half of the ParaView reader (tools/paraview/reh_reader.py),
with plain Python and numpy: converted cases read back against their case
files and reh-inspect's summary, and files that break their layout, each
refused with the offset and words that reh-inspect gives for it.

    python3 reh_reader_test.py --cases DIR --reh-inspect PROGRAM

DIR holds the cases of convert_cases.py.
"""

import argparse
import os
import shutil
import struct
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tools" / "paraview"))
sys.path.insert(0, str(HERE))

import case_files  # noqa: E402
import reh_reader  # noqa: E402

CASES = None
REH_INSPECT = None


class ConvertedCase(unittest.TestCase):
    """Every file of a converted case, value for value."""

    def check_case(self, name):
        directory = CASES / name
        case = case_files.read_case(directory)
        surfaces = reh_reader.case_surface_files(directory / "volume.reh")
        summary = case_files.inspect_summary(REH_INSPECT, [directory / "volume.reh"] + surfaces)

        volume = reh_reader.read_volume(directory / "volume.reh")
        expected = summary[str(directory / "volume.reh")]
        self.assertEqual((len(volume.fields.points), len(volume.block_sizes), len(volume.tetras)),
                         expected["counts"])
        for f, field in enumerate(reh_reader.VERTEX_FIELDS):
            self.assertEqual((volume.minimum[f], volume.maximum[f]), expected["ranges"][field], field)
        self.check_point_fields(volume.fields, case, np.arange(len(case.points)))
        # Every record is a tetrahedron of the grid, in the grid's order
        # within its block, and each block's records carry its number.
        order = {tuple(t): i for i, t in reversed(list(enumerate(case.tetras.tolist())))}
        positions = np.array([order[tuple(t)] for t in volume.tetras.tolist()])
        starts = np.concatenate(([0], np.cumsum(volume.block_sizes)))
        for b in range(len(volume.block_sizes)):
            within = positions[starts[b]:starts[b + 1]]
            self.assertTrue(np.all(np.diff(within) > 0), f"block {b}")
            self.assertTrue(np.all(volume.blocks[starts[b]:starts[b + 1]] == b))

        for path in surfaces:
            surface = reh_reader.read_surface(path)
            self.assertEqual(surface.header, volume.header)
            sid = reh_reader.surface_id(path)
            grid_triangles = case.triangles[case.surface_ids == sid]
            lengths = np.linalg.norm(surface.normals, axis=1)
            zero = int(np.count_nonzero(lengths == 0))
            self.assertEqual((len(surface.fields.points), len(surface.triangles), zero),
                             summary[str(path)]["counts"], path)
            self.assertTrue(np.all((lengths == 0) | (np.abs(lengths - 1) < 1e-6)), path)
            # Local corners name the same points as the grid's corners.
            self.assertTrue(np.array_equal(surface.fields.points[surface.triangles],
                                           case.points[grid_triangles]), path)
            first_use = np.unique(surface.triangles.reshape(-1), return_index=True)[1]
            global_points = grid_triangles.reshape(-1)[first_use]
            self.check_point_fields(surface.fields, case, global_points)

    def check_point_fields(self, fields, case, points):
        self.assertTrue(np.array_equal(fields.points, case.points[points]))
        self.assertTrue(np.array_equal(fields.density, case.density[points]))
        self.assertTrue(np.array_equal(fields.energy, case.energy[points]))
        self.assertTrue(np.array_equal(fields.momentum, case.momentum[points]))
        self.assertTrue(np.array_equal(fields.magnitude, np.sqrt(
            (case.momentum[points, 0] ** 2 + case.momentum[points, 1] ** 2) + case.momentum[points, 2] ** 2)))
        for array in (fields.points, fields.density, fields.momentum):
            self.assertTrue(array.flags.c_contiguous)

    def test_example_case(self):
        self.check_case("small")

    def test_case_with_bisected_blocks(self):
        self.check_case("blocks")


class LayoutSizes(unittest.TestCase):
    """The reader's layout constants against the bytes of the converted
    example: 120 points and 392 tetrahedron records in 4 cell blocks, and
    surface-1.reh with 30 vertices and 40 triangles."""

    def test_constants_frame_the_example(self):
        r = reh_reader
        volume = (CASES / "small" / "volume.reh").read_bytes()
        surface = (CASES / "small" / "surface-1.reh").read_bytes()
        self.assertEqual(volume[:len(r.MAGIC)], r.MAGIC)
        self.assertEqual((r.HEADER_SIZE, r.SURFACE_VERTICES_START, r.VOLUME_VERTICES_START),
                         (148, 156, 152))
        self.assertEqual(struct.unpack_from("<I", volume, r.HEADER_SIZE)[0], 120)
        self.assertEqual(len(volume), r.VOLUME_VERTICES_START + r.VERTEX_SIZE * 120 +
                         r.BLOCK_HEAD_SIZE * 4 + r.TETRA_SIZE * 392)
        first_block = r.VOLUME_VERTICES_START + r.VERTEX_SIZE * 120
        k0 = struct.unpack_from("<I", volume, first_block + r.BLOCK_COUNT_OFFSET)[0]
        self.assertEqual(r.BLOCK_COUNT_OFFSET, 6 * 8)
        self.assertLessEqual(k0, 392)
        self.assertEqual(struct.unpack_from("<II", surface, r.HEADER_SIZE), (30, 40))
        self.assertEqual(len(surface), r.SURFACE_VERTICES_START + r.VERTEX_SIZE * 30 + r.TRIANGLE_SIZE * 40)
        self.assertEqual(len((CASES / "small" / "surface-4.reh").read_bytes()), r.SURFACE_VERTICES_START)


class Pieces(unittest.TestCase):
    """Pieces of a volume file against every record read whole: each
    tetrahedron once, at its first listing, however the file is cut."""

    def test_first_listings_however_cut(self):
        for name in ("small", "blocks"):
            path = CASES / name / "volume.reh"
            whole = reh_reader.read_volume(path)
            tetras = whole.tetras.astype(np.int64)
            first = np.sort(np.unique(np.ascontiguousarray(tetras).view([("c", "<i8", 4)]).ravel(),
                                      return_index=True)[1])
            for pieces in (1, 2, 3, 7):
                with self.subTest(name=name, pieces=pieces):
                    parts = [reh_reader.read_volume_piece(path, p, pieces) for p in range(pieces)]
                    cells = np.concatenate([q.point_ids[q.tetras] for q in parts])
                    self.assertTrue(np.array_equal(cells, tetras[first]))
                    for q in parts:
                        self.assertTrue(np.array_equal(q.points, whole.fields.points[q.point_ids]))
                        self.assertTrue(np.array_equal(np.unique(q.tetras), np.arange(len(q.points))))
            kept = reh_reader.read_volume_piece(path, keep_repeats=True)
            self.assertTrue(np.array_equal(kept.point_ids[kept.tetras], tetras))
            self.assertTrue(np.array_equal(np.flatnonzero(~kept.repeats), first))

    def test_pieces_hold_about_equal_counts_of_tetrahedra(self):
        # Cut by record count, 4 pieces of this case differ by 11 %: the later
        # blocks hold more repeats.
        path = CASES / "blocks" / "volume.reh"
        for pieces in (2, 4):
            with self.subTest(pieces=pieces):
                cells = [len(reh_reader.read_volume_piece(path, p, pieces).tetras) for p in range(pieces)]
                self.assertLessEqual(max(cells) / min(cells), 1.05, cells)

    def test_more_pieces_than_records_gives_empty_pieces(self):
        path = CASES / "small" / "volume.reh"
        piece = reh_reader.read_volume_piece(path, 0, 1000)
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
                    reh_reader.read_volume_piece(broken, p, 4)
                except reh_reader.RehLayoutError as error:
                    found.append(str(error))
            self.assertEqual(found, [expected])


class BoxOwners(unittest.TestCase):
    """The box that holds each point strictly inside, found down the tree of
    cuts, against every box tested in turn (the first that holds it)."""

    def brute_force(self, points, boxes, groups):
        owners = np.full(len(points), reh_reader._NO_BOX)
        for b in range(len(boxes) - 1, -1, -1):
            lo, hi = boxes[b, 0::2], boxes[b, 1::2]
            owners[np.all((lo < points) & (points < hi), axis=1)] = groups[b]
        return owners

    def test_owners_match_testing_every_box(self):
        halves = [[0, 0.5, 0, 1, 0, 1], [0.5, 1, 0, 0.5, 0, 1], [0.5, 1, 0.5, 1, 0, 0.5],
                  [0.5, 1, 0.5, 1, 0.5, 1]]
        cases = {
            "bisected, a box written twice, one flat": halves + [halves[3], [0, 1, 0.25, 0.25, 0, 1]],
            "overlapping": [[0, 0.6, 0, 1, 0, 1], [0.4, 1, 0, 1, 0, 1], [0.2, 0.8, 0.2, 0.8, 0.2, 0.8]],
            "NaN bound, infinite bound": [[0, 0.5, 0, 1, np.nan, 1], [0.5, np.inf, 0, 1, 0, 1],
                                          [0, 0.5, 0, 1, 0, 1]],
        }
        rng = np.random.default_rng(5)
        # Points on the bounds and cut planes as well as between them.
        points = rng.choice([0, 0.25, 0.5, 0.75, 1, 2], size=(3000, 3))
        points[:1000] = rng.random((1000, 3))
        for name, boxes in cases.items():
            with self.subTest(name):
                boxes = np.array(boxes, dtype=np.float64)
                groups = reh_reader.box_groups(boxes)
                tree = reh_reader.box_tree(boxes, groups)
                self.assertTrue(np.array_equal(reh_reader.point_owners(points, boxes, tree),
                                               self.brute_force(points, boxes, groups)))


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
        read = {"volume.reh": reh_reader.read_volume, "surface-1.reh": reh_reader.read_surface}
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "x")
            for what, name, original, change in cases:
                with self.subTest(what):
                    shutil.rmtree(path, ignore_errors=True)
                    os.mkdir(path)
                    broken = os.path.join(path, name)
                    Path(broken).write_bytes(change(original))
                    with self.assertRaises(reh_reader.RehLayoutError) as caught:
                        read[name](broken)
                    self.assertEqual(str(caught.exception), case_files.inspect_fault(REH_INSPECT, broken))
                    # read_reh tells the kind by the name and refuses alike.
                    with self.assertRaises(reh_reader.RehLayoutError):
                        reh_reader.read_reh(broken)

    def test_unreadable_file_is_an_os_error(self):
        with self.assertRaises(OSError):
            reh_reader.read_volume(CASES / "no such directory" / "volume.reh")


class CaseDirectory(unittest.TestCase):
    def test_surface_files_in_order_of_id_and_kinds(self):
        with tempfile.TemporaryDirectory() as work:
            names = ["volume.reh", "surface-10.reh", "surface-2.reh", "surface-2.reh.partial",
                     "surface-x.reh", "surface-.reh", "notes.txt"]
            for name in names:
                Path(work, name).write_bytes(b"")
            listed = [os.path.basename(p) for p in reh_reader.case_surface_files(os.path.join(work, "volume.reh"))]
            self.assertEqual(listed, ["surface-2.reh", "surface-10.reh"])
        # A file named otherwise is a surface when the surface counts frame it exactly.
        with tempfile.TemporaryDirectory() as work:
            for name, kind in (("surface-1.reh", "surface"), ("volume.reh", "volume")):
                renamed = Path(work, "copy.reh")
                shutil.copy(CASES / "small" / name, renamed)
                self.assertEqual(reh_reader.kind_of(str(renamed)), kind)
                self.assertIsInstance(reh_reader.read_reh(str(renamed)),
                                      reh_reader.RehSurface if kind == "surface" else reh_reader.RehVolume)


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
