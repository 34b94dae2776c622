"""The cell block list of volume files: the blocks' boxes against the
bisection of the domain that the converter makes, as reh-inspect judges
them. Forged block lists (a whole-space box put first, a bound changed in
one byte, a list cut at a block boundary, a chain of 1,200 nested boxes,
...) are refused by every reader with reh-inspect's line, offset and words;
tilings that a bisection can give, the converter's deep chain among them,
are read with each tetrahedron once, as testing every box in turn gives it;
a million empty blocks are read, and refused where forged, as reh-inspect
reads and refuses them (their speed is measured in bench/, not here).

    python3 block_list_test.py --cases DIR --reh-inspect PROGRAM

DIR holds the cases of tests/paraview/convert_cases.py.
"""

import argparse
import math
import random
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import numpy as np

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "python"))
sys.path.insert(0, str(HERE.parent / "paraview"))

import case_files  # noqa: E402
import meshio  # noqa: E402
import rehio  # noqa: E402

CASES = None
REH_INSPECT = None


# --- The bisection as the converter makes it, written here on its own ---

def midpoint(lo, hi):
    total = lo + hi
    return lo * 0.5 + hi * 0.5 if math.isinf(total) and math.isfinite(lo) and math.isfinite(hi) else total * 0.5


def halves(box):
    """The lower and upper half of a box, or None where it cannot be split."""
    if not all(box[2 * a] < box[2 * a + 1] for a in range(3)):
        return None
    dx, dy, dz = (box[2 * a + 1] - box[2 * a] for a in range(3))
    axis = 0 if dx >= dy and dx >= dz else 1 if dy > dx and dy >= dz else 2
    mid = midpoint(box[2 * axis], box[2 * axis + 1])
    if not box[2 * axis] < mid < box[2 * axis + 1]:
        return None
    lower, upper = list(box), list(box)
    lower[2 * axis + 1] = upper[2 * axis] = mid
    return tuple(lower), tuple(upper)


def quadrants(minimum, maximum):
    cx, cz = midpoint(minimum[0], maximum[0]), midpoint(minimum[2], maximum[2])
    y = (minimum[1], maximum[1])
    return [(minimum[0], cx, *y, minimum[2], cz), (minimum[0], cx, *y, cz, maximum[2]),
            (cx, maximum[0], *y, minimum[2], cz), (cx, maximum[0], *y, cz, maximum[2])]


def random_tiling(rng, minimum, maximum, splits):
    """The leaves, depth first, of the quadrants split at random."""
    leaves, pending = [], quadrants(minimum, maximum)[::-1]
    while pending:
        box = pending.pop()
        parts = halves(box)
        if parts and splits > 0 and rng.random() < 0.8:
            splits -= 1
            pending += [parts[1], parts[0]]
        else:
            leaves.append(box)
    return leaves


def chain_tiling(minimum, maximum, towards, depth):
    """The leaves of a bisection that follows one point down depth levels."""
    leaves, pending = [], quadrants(minimum, maximum)[::-1]
    while pending:
        box = pending.pop()
        parts = halves(box)
        inside = all(box[2 * a] < towards[a] < box[2 * a + 1] for a in range(3))
        if parts and inside and depth > 0:
            depth -= 1
            pending += [parts[1], parts[0]]
        else:
            leaves.append(box)
    return leaves


def full_tiling(minimum, maximum, levels):
    """Every quadrant split levels times: 4 * 2**levels leaves, depth first.
    The boxes of a level all have one shape, and so one split axis."""
    boxes = np.array(quadrants(minimum, maximum), dtype=np.float64)
    for _ in range(levels):
        lower, _ = halves(tuple(boxes[0]))
        axis = next(a for a in range(3) if lower[2 * a + 1] != boxes[0][2 * a + 1])
        mid = (boxes[:, 2 * axis] + boxes[:, 2 * axis + 1]) * 0.5
        lower, upper = boxes.copy(), boxes.copy()
        lower[:, 2 * axis + 1] = mid
        upper[:, 2 * axis] = mid
        boxes = np.stack((lower, upper), axis=1).reshape(-1, 6)
    return boxes


# --- Volume files written here ---

def vertex(x, y, z, i=0):
    momentum = (i % 7 - 3.0, 0.5 * i, 1.0)
    return [x, y, z, 1 + i / 8, 2.5 + i, *momentum,
            math.sqrt((momentum[0] ** 2 + momentum[1] ** 2) + momentum[2] ** 2)]


def volume_bytes(points, blocks):
    """points (N, 9) and blocks [(box, records (K, 4))] as a volume file, the
    header the points' minimum and maximum (the fold, for points without NaN)."""
    points = np.asarray(points, dtype=np.float64).reshape(-1, 9)
    out = [b"SREH", points.min(axis=0).tobytes(), points.max(axis=0).tobytes(),
           struct.pack("<I", len(points)), points.tobytes()]
    for box, records in blocks:
        records = np.asarray(records, dtype="<u4").reshape(-1, 4)
        out += [struct.pack("<6dI", *box, len(records)), records.tobytes()]
    return b"".join(out)


def empty_blocks_bytes(minimum, maximum, boxes):
    """A volume file of two points at the domain's corners and empty blocks."""
    head = volume_bytes([vertex(*minimum), vertex(*maximum, 1)], [])
    table = np.zeros(len(boxes), dtype=[("box", "<f8", 6), ("k", "<u4")])
    table["box"] = boxes
    return head + table.tobytes()


def members(points, tetras, box):
    """The tetrahedra with a corner strictly inside box, in grid order."""
    lo, hi = np.array(box[0::2]), np.array(box[1::2])
    inside = np.all((lo < points) & (points < hi), axis=1)
    return tetras[np.any(inside[tetras], axis=1)]


def inspect_line(path):
    """reh-inspect's status and its one line for a file."""
    run = subprocess.run([str(REH_INSPECT), str(path)], capture_output=True, text=True)
    return run.returncode, run.stderr.strip()


def every_reader(path):
    """What each reader makes of a file: the error text, or None."""
    def whole_pieces(p):
        for piece in range(2):
            rehio.read_volume_piece(p, piece, 2)

    found = []
    for reader in (rehio.read_volume, lambda p: rehio.read_volume(p, keep_repeats=True), rehio.read_volume_piece,
                   whole_pieces, rehio.read_reh, lambda p: meshio.read(str(p))):
        try:
            reader(path)
            found.append(None)
        except rehio.RehLayoutError as error:
            found.append(str(error))
    return found


class Forgeries(unittest.TestCase):
    """Block lists changed as a forger, a bad copy or a bad program would:
    each is refused by every reader with reh-inspect's own line, where
    before it was read with tetrahedra dropped, or not at all."""

    def test_refused_by_every_reader_in_reh_inspects_words(self):
        original = (CASES / "blocks" / "volume.reh").read_bytes()
        n = struct.unpack_from("<I", original, 148)[0]
        starts, at = [], 152 + 72 * n
        while at < len(original):
            starts.append(at)
            at += 52 + 16 * struct.unpack_from("<I", original, at + 48)[0]
        first, second, last = starts[0], starts[1], starts[-1]
        head = original[:first]
        block = [original[a:b] for a, b in zip(starts, starts[1:] + [len(original)])]
        minimum = struct.unpack_from("<3d", original, 4)
        maximum = struct.unpack_from("<3d", original, 76)
        whole_space = struct.pack("<6dI", minimum[0], maximum[0], minimum[1], maximum[1], minimum[2], maximum[2], 0)
        # 1,200 boxes each inside the one before, from the first quadrant in.
        q1 = struct.unpack_from("<6d", original, first)
        nested = b"".join(struct.pack("<6dI", *(q1[2 * a] + (q1[2 * a + 1] - q1[2 * a]) * i / 5000 if side == 0 else
                                                q1[2 * a + 1] - (q1[2 * a + 1] - q1[2 * a]) * i / 5000
                                                for a in range(3) for side in (0, 1)), 0)
                          for i in range(1, 1201))
        cases = [
            ("a whole-space box first", head + whole_space + original[first:]),
            ("one byte of a box bound changed", original[:second + 9] + bytes([original[second + 9] ^ 1]) +
             original[second + 10:]),
            ("cut at a block boundary", original[:last]),
            ("no block at all", head),
            ("a block after the last", original + block[0][:48] + b"\0\0\0\0"),
            ("two blocks swapped", head + block[1] + block[0] + b"".join(block[2:])),
            ("a block written twice", head + block[0] + block[0] + b"".join(block[1:])),
            ("a chain of 1,200 nested boxes", head + block[0] + nested + b"".join(block[1:])),
        ]
        with tempfile.TemporaryDirectory() as work:
            path = Path(work, "volume.reh")
            for what, data in cases:
                with self.subTest(what):
                    path.write_bytes(data)
                    status, line = inspect_line(path)
                    self.assertEqual(status, 1, line)
                    self.assertEqual(every_reader(path), [line] * 6)

    def test_a_whole_space_box_no_longer_hides_the_tetrahedra(self):
        # The file that showed 0 of 300 tetrahedra: now refused at the box.
        original = (CASES / "small" / "volume.reh").read_bytes()
        first = 152 + 72 * 120
        minimum, maximum = struct.unpack_from("<3d", original, 4), struct.unpack_from("<3d", original, 76)
        box = struct.pack("<6dI", minimum[0], maximum[0], minimum[1], maximum[1], minimum[2], maximum[2], 0)
        with tempfile.TemporaryDirectory() as work:
            path = Path(work, "volume.reh")
            path.write_bytes(original[:first] + box + original[first:])
            with self.assertRaises(rehio.RehLayoutError) as caught:
                rehio.read_volume(path)
            self.assertEqual(caught.exception.offset, first + 8)
            self.assertIn("the box's maximum x is", caught.exception.reason)


class Tilings(unittest.TestCase):
    """Block lists that a bisection of the domain gives are read with each
    tetrahedron once, at its first listing, as testing every box in turn
    finds it, and reh-inspect passes them."""

    def check_file(self, path, points, blocks):
        status, line = inspect_line(path)
        self.assertEqual(status, 0, line)
        volume = rehio.read_volume(path, keep_repeats=True)
        boxes = np.array([box for box, _ in blocks], dtype=np.float64).reshape(-1, 6)
        expected = []
        for b, (box, records) in enumerate(blocks):
            for record in np.asarray(records).reshape(-1, 4):
                corners = points[record]
                earlier = boxes[:b]
                inside = np.all((earlier[:, None, 0::2] < corners) & (corners < earlier[:, None, 1::2]), axis=2)
                expected.append(bool(inside.any()))
        self.assertEqual(volume.repeats.tolist(), expected)
        self.assertEqual(len(volume.block_sizes), len(blocks))
        for pieces in (1, 3):
            parts = [rehio.read_volume_piece(path, p, pieces) for p in range(pieces)]
            cells = np.concatenate([q.point_ids[q.tetras] for q in parts])
            self.assertTrue(np.array_equal(cells, volume.tetras[~volume.repeats]))

    def test_random_tilings_read_as_every_box_tested_in_turn(self):
        rng = random.Random(33)
        domains = [((0, 0, 0), (1, 1, 1)), ((-3, 0.1, 2), (7, 0.9, 2.5)), ((-1e308, -5, -1e308), (1e308, 5, 1e308))]
        with tempfile.TemporaryDirectory() as work:
            path = Path(work, "volume.reh")
            for trial in range(12):
                minimum, maximum = domains[trial % len(domains)]
                leaves = random_tiling(rng, minimum, maximum, rng.randrange(40))
                # Points at random and on the planes that cut the boxes.
                points = [vertex(*minimum), vertex(*maximum, 1)]
                for i in range(300):
                    box = rng.choice(leaves)
                    points.append(vertex(*(rng.choice([box[2 * a], rng.uniform(box[2 * a], box[2 * a + 1])])
                                           for a in range(3)), i))
                points = np.array(points)
                tetras = np.array([rng.sample(range(len(points)), 4) for _ in range(500)])
                blocks = [(box, members(points[:, :3], tetras, box)) for box in leaves]
                with self.subTest(trial=trial, blocks=len(blocks)):
                    path.write_bytes(volume_bytes(points, blocks))
                    self.check_file(path, points[:, :3], blocks)

    def test_a_chain_deeper_than_any_recursion(self):
        # 1,500 levels down towards a point near 0, where doubles lie dense.
        with tempfile.TemporaryDirectory() as work:
            path = Path(work, "volume.reh")
            towards = (math.pi * 1e-300, math.e * 1e-300, 1e-300 / 3)
            leaves = chain_tiling((0, 0, 0), (1, 1, 1), towards, 1500)
            points = np.array([vertex(0, 0, 0), vertex(1, 1, 1, 1), vertex(*towards, 2), vertex(0.9, 0.9, 0.9, 3)])
            tetras = np.array([[2, 3, 0, 1]])
            blocks = [(box, members(points[:, :3], tetras, box)) for box in leaves]
            path.write_bytes(volume_bytes(points, blocks))
            self.assertGreater(len(blocks), 1500)
            self.check_file(path, points[:, :3], blocks)

    def test_the_converters_deep_chain(self):
        path = CASES / "chain" / "volume.reh"
        status, line = inspect_line(path)
        self.assertEqual(status, 0, line)
        volume = rehio.read_volume(path)
        self.assertEqual(len(volume.block_sizes), 3598)
        self.assertEqual(volume.unlisted, 100000)
        records = case_files.inspect_summary(REH_INSPECT, [path])[str(path)]
        self.assertEqual(len(volume.tetras), records["counts"][2] - records["repeats"])


class Owners(unittest.TestCase):
    """The box that holds each point strictly inside, found down the
    bisection node by node and along its heavy paths, against every box
    tested in turn."""

    def test_both_ways_find_the_box_that_holds_each_point(self):
        from rehio import boxes, tiling
        rng = random.Random(7)
        for trial in range(40):
            minimum, maximum = [((0, 0, 0), (1, 1, 1)), ((-3, 0.1, 2), (7, 0.9, 2.5))][trial % 2]
            leaves = random_tiling(rng, minimum, maximum, rng.randrange(300))
            bounds = np.array(leaves, dtype=np.float64)
            found = tiling.check_tiling("f", bounds, np.zeros(len(leaves), np.int64), 52 + 52 * np.arange(len(leaves)),
                                        minimum, maximum, 10**9)
            self.assertIsNone(found.fault)
            points = np.array(minimum) + (np.array(maximum) - np.array(minimum)) * np.random.default_rng(trial).random(
                (600, 3))
            # On the planes between the boxes, and on their corners.
            points[:200] = bounds[np.random.default_rng(trial).integers(0, len(bounds), 200)][:, [1, 2, 5]]
            points[200:250] = bounds[np.random.default_rng(trial).integers(0, len(bounds), 50)][:, [0, 2, 4]]
            expected = np.full(len(points), boxes.NO_BOX)
            for b in range(len(bounds) - 1, -1, -1):
                expected[np.all((bounds[b, 0::2] < points) & (points < bounds[b, 1::2]), axis=1)] = b
            by_level = np.full(len(points), boxes.NO_BOX, dtype=np.int32)
            boxes._part(points, found.bisection, by_level)
            by_path = np.full(len(points), boxes.NO_BOX, dtype=np.int32)
            boxes._find_owners(points, found.bisection, boxes.heavy_paths(found.bisection), by_path)
            with self.subTest(trial=trial):
                self.assertTrue(np.array_equal(by_level, expected))
                self.assertTrue(np.array_equal(by_path, expected))


class MillionBlocks(unittest.TestCase):
    """A million empty blocks: read where they tile the domain, refused as
    reh-inspect refuses them where they do not."""

    def test_a_million_empty_blocks(self):
        boxes = full_tiling((0, 0, 0), (1, 1, 1), 18)
        self.assertEqual(len(boxes), 1048576)
        with tempfile.TemporaryDirectory() as work:
            path = Path(work, "volume.reh")
            path.write_bytes(empty_blocks_bytes((0, 0, 0), (1, 1, 1), boxes))
            self.assertEqual(inspect_line(path), (0, ""))
            volume = rehio.read_volume(path)
            self.assertEqual((len(volume.block_sizes), volume.records, len(volume.tetras)), (1048576, 0, 0))
            self.assertTrue(np.array_equal(volume.boxes, boxes))
            self.assertEqual([len(rehio.read_volume_piece(path, p, 2).tetras) for p in range(2)], [0, 0])
            forged = {
                "the last two swapped": np.concatenate((boxes[:-2], boxes[-1:], boxes[-2:-1])),
                "the first box a million times": np.repeat(boxes[:1], len(boxes), axis=0),
                "one box left out in the middle": np.delete(boxes, 524287, axis=0),
            }
            for what, changed in forged.items():
                with self.subTest(what):
                    path.write_bytes(empty_blocks_bytes((0, 0, 0), (1, 1, 1), changed))
                    status, line = inspect_line(path)
                    self.assertEqual(status, 1)
                    with self.assertRaises(rehio.RehLayoutError) as caught:
                        rehio.read_volume(path)
                    self.assertEqual(str(caught.exception), line)


def main():
    global CASES, REH_INSPECT
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cases", type=Path, required=True)
    parser.add_argument("--reh-inspect", type=Path, required=True)
    args, rest = parser.parse_known_args()
    CASES, REH_INSPECT = args.cases.resolve(), args.reh_inspect
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
