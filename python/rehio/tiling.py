"""The boxes of a volume file's cell blocks against the bisection that makes
them. The domain (the header's x, y and z ranges) is cut into four quadrant
boxes at its centre in x and z; a box too full is split at the midpoint of its
longest extent, lower half first, and only the boxes not split are written,
depth first. The file keeps no member counts of the boxes that were split, so
what the geometry alone fixes is checked: every box is the next one that some
choice of splits gives, and together they tile the domain. A reader relies on
that: a point lies strictly inside one box at most, so a listing is a repeat
exactly when a corner lies in an earlier box.

    quadrants   1: x (min, centre) z (min, centre)   2: x (min, centre) z (centre, max)
                3: x (centre, max) z (min, centre)   4: x (centre, max) z (centre, max)
    each box    lower half, then upper half, of its longest extent at its midpoint

A file is refused as reh-inspect refuses it, at the same byte with the same
words: its walk takes the blocks one after another with a stack of the boxes
still to come (first_fault below). That walk costs a few microseconds a block
in Python, so the whole list is first checked level by level over the tree,
with numpy (_build_tree): a file that passes there is whole, and the walk runs
only for a file that does not, skipping every box whose blocks were found
whole."""

import math
import struct
from dataclasses import dataclass
from typing import Optional

import numpy as np

from .layouts import BLOCK_CAPACITY, BLOCK_COUNT_OFFSET, BLOCK_HEAD_SIZE, RehLayoutError
from .memory import ask_for_huge_pages

BOUND_NAMES = ("minimum x", "maximum x", "minimum y", "maximum y", "minimum z", "maximum z")
# What the converter does with a box it cannot split, and with no other.
SEVERAL_BLOCKS_RULE = ("only a box that cannot be split is written as several cell blocks, each but the last "
                       "holding 99999 tetrahedra and the last at least 1")
_BOX = struct.Struct("<6d")
_ROW = np.dtype("V48")
# Nodes of a level handled at a time.
_PIECE = 1 << 15
_NO_NODE = -1


def format_double(value):
    """The shortest of %.6g to %.16g that reads back as the value, else %.17g,
    as reh-inspect writes numbers (glibc's printf, a NaN with its sign)."""
    if math.isnan(value):
        return "-nan" if math.copysign(1.0, value) < 0 else "nan"
    for digits in range(6, 17):
        text = "%.*g" % (digits, value)
        if float(text) == value:
            return text
    return "%.17g" % value


def format_box(box):
    b = [format_double(v) for v in box]
    return f"x ({b[0]}, {b[1]}) y ({b[2]}, {b[3]}) z ({b[4]}, {b[5]})"


# --- The bisection, in the converter's double arithmetic ---

def midpoint(lo, hi):
    """Half the sum, or the sum of the halves where the sum overflows."""
    total = lo + hi
    if math.isinf(total) and math.isfinite(lo) and math.isfinite(hi):
        return lo * 0.5 + hi * 0.5
    return total * 0.5


def split_axis(box):
    """The axis of the longest extent, ties going to x before y and y before z."""
    dx, dy, dz = box[1] - box[0], box[3] - box[2], box[5] - box[4]
    if dx >= dy and dx >= dz:
        return 0
    if dy > dx and dy >= dz:
        return 1
    return 2


def has_interior(box):
    return box[0] < box[1] and box[2] < box[3] and box[4] < box[5]


def split_box(box):
    """The lower and upper half of a box that the converter may split, or None:
    only a box with room strictly inside (no point lies in one without) whose
    midpoint lies strictly between the bounds of its split axis. While it does,
    each split makes the box strictly smaller, and with finitely many doubles
    the splitting ends."""
    if not has_interior(box):
        return None
    axis = split_axis(box)
    lo, hi = box[2 * axis], box[2 * axis + 1]
    mid = midpoint(lo, hi)
    if not lo < mid < hi:
        return None
    lower, upper = list(box), list(box)
    lower[2 * axis + 1] = mid
    upper[2 * axis] = mid
    return tuple(lower), tuple(upper)


def quadrant_boxes(minimum, maximum):
    """The four quadrant boxes of the header's ranges, in file order."""
    min_x, min_y, min_z = (float(v) for v in minimum[:3])
    max_x, max_y, max_z = (float(v) for v in maximum[:3])
    centre_x, centre_z = midpoint(min_x, max_x), midpoint(min_z, max_z)
    return [(min_x, centre_x, min_y, max_y, min_z, centre_z), (min_x, centre_x, min_y, max_y, centre_z, max_z),
            (centre_x, max_x, min_y, max_y, min_z, centre_z), (centre_x, max_x, min_y, max_y, centre_z, max_z)]


# Sums and differences of bounds may overflow, and infinite bounds give NaN
# extents: the arithmetic means them, so numpy is not to warn of them.
_QUIET = {"over": "ignore", "invalid": "ignore"}


def _midpoints(lo, hi):
    total = lo + hi
    halves = lo * 0.5 + hi * 0.5
    return np.where(np.isinf(total) & np.isfinite(lo) & np.isfinite(hi), halves, total * 0.5)


def _split_axes(boxes):
    extent = boxes[:, 1::2] - boxes[:, 0::2]
    dx, dy, dz = extent[:, 0], extent[:, 1], extent[:, 2]
    return np.where((dx >= dy) & (dx >= dz), 0, np.where((dy > dx) & (dy >= dz), 1, 2))


def _splits(boxes):
    """For boxes (k, 6): the split axis and midpoint of each, and whether it
    can be split at all (split_box, for many boxes at once)."""
    axis = _split_axes(boxes)
    rows = np.arange(len(boxes))
    lo, hi = boxes[rows, 2 * axis], boxes[rows, 2 * axis + 1]
    mid = _midpoints(lo, hi)
    return axis, mid, np.all(boxes[:, 0::2] < boxes[:, 1::2], axis=1) & (lo < mid) & (mid < hi)


# --- What the check gives ---

@dataclass
class Bisection:
    """The tree whose leaves are the blocks' boxes, level by level. Per node:
    its two halves (-1 for a leaf), its leaf (an index into the boxes of the
    blocks that start a box; -1 for a split node), and for a split node its
    row in the split nodes' arrays: their boxes, split axes and midpoints. A
    leaf's box is its block's; no box is kept twice."""
    lower: np.ndarray        # (nodes,)
    upper: np.ndarray        # (nodes,)
    leaf: np.ndarray         # (nodes,)
    row: np.ndarray          # (nodes,)
    split_boxes: np.ndarray  # (splits, 6)
    split_axis: np.ndarray   # (splits,) int8
    split_mid: np.ndarray    # (splits,)
    leaf_boxes: np.ndarray   # (leaves, 6)
    leaf_block: np.ndarray   # (leaves,) the first block that holds each leaf's box
    roots: np.ndarray        # (4,) the quadrant boxes' nodes
    levels: np.ndarray       # (levels + 1,) the first node of each level; a level's nodes in a row
    groups: np.ndarray       # (blocks,) for each block the first block with its box

    def boxes_of(self, nodes):
        """The boxes of the nodes given, (len(nodes), 6)."""
        leaves = self.leaf[nodes]
        boxes = np.empty((len(nodes), 6))
        is_leaf = leaves >= 0
        boxes[is_leaf] = self.leaf_boxes[leaves[is_leaf]]
        boxes[~is_leaf] = self.split_boxes[self.row[nodes[~is_leaf]]]
        return boxes


@dataclass
class Tiling:
    bisection: Optional[Bisection]  # where the boxes tile the domain
    fault: Optional[RehLayoutError]
    fault_block: int                # the block where the fault stands; the block count at the file's end


def check_tiling(path, boxes, sizes, starts, minimum, maximum, file_size, complete=True):
    """Checks the boxes (B, 6) of the cell blocks, with their K (sizes) and the
    byte of each one's first tetrahedron record (starts), against the
    bisection of the domain that the header's minimum and maximum give.
    complete says that the blocks run to the end of the file (no framing
    fault cuts them off), so that boxes still uncovered there are a fault."""
    with np.errstate(**_QUIET):
        return _check_tiling(path, np.ascontiguousarray(boxes, dtype=np.float64).reshape(-1, 6),
                             np.asarray(sizes, dtype=np.int64), starts, minimum, maximum, file_size, complete)


def _check_tiling(path, boxes, sizes, starts, minimum, maximum, file_size, complete):
    count = len(boxes)
    quadrants = quadrant_boxes(minimum, maximum)
    rows = boxes.view(_ROW).ravel()
    interior = np.all(boxes[:, 0::2] < boxes[:, 1::2], axis=1)
    # A block whose box is that of the block before continues a box written
    # as several blocks (a box without room inside never does: the quadrants
    # of a flat domain are alike, each a box of its own).
    continues = np.zeros(count, dtype=bool)
    if count > 1:
        continues[1:] = (rows[1:] == rows[:-1]) & interior[1:]
    if np.any(continues):
        firsts = np.flatnonzero(~continues)
        leaf_boxes = boxes[firsts]
    else:
        firsts, leaf_boxes = np.arange(count), boxes
    tree = _build_tree(leaf_boxes, quadrants)
    continuation_faults = _continuation_faults(boxes, sizes, continues)
    if tree is not None and tree.whole and not np.any(continuation_faults):
        index = tree.lower.dtype
        groups = np.maximum.accumulate(np.where(continues, 0, np.arange(count, dtype=index)))
        return Tiling(Bisection(lower=tree.lower, upper=tree.upper, leaf=tree.leaf, row=tree.row,
                                split_boxes=tree.split_boxes, split_axis=tree.split_axis, split_mid=tree.split_mid,
                                leaf_boxes=leaf_boxes, leaf_block=firsts.astype(index), roots=np.arange(4),
                                levels=tree.levels, groups=groups), None, count)
    walk = _Walk(path, boxes, sizes, starts, quadrants, firsts, tree, continuation_faults)
    fault, block = walk.first_fault(complete, file_size)
    return Tiling(None, fault, block)


def _continuation_faults(boxes, sizes, continues):
    """For each block, whether it continues the box of the block before where
    the converter would not: a box that could be split, after a block that is
    not full, or with no tetrahedron of its own."""
    faults = np.zeros(len(boxes), dtype=bool)
    at = np.flatnonzero(continues)
    if not len(at):
        return faults
    _, _, splittable = _splits(boxes[at])
    faults[at] = splittable | (sizes[at - 1] != BLOCK_CAPACITY) | (sizes[at] == 0)
    return faults


# --- The tree, level by level ---

@dataclass
class _Tree:
    first: np.ndarray     # (nodes,) the node's first leaf (an index into the leaves)
    end: np.ndarray       # (nodes,) one past its last leaf
    lower: np.ndarray     # (nodes,) its halves' nodes, -1 for a node not split
    upper: np.ndarray
    leaf: np.ndarray      # (nodes,) the leaf that a leaf node is, -1 otherwise
    row: np.ndarray       # (nodes,) a split node's row in the split nodes' arrays, -1 otherwise
    split_boxes: np.ndarray
    split_axis: np.ndarray
    split_mid: np.ndarray
    levels: np.ndarray    # (levels + 1,) the first node of each level; a level's nodes in a row
    verified: np.ndarray  # (nodes,) the node's leaves are exactly its box's leaves, in order
    whole: bool           # the leaves are the leaves of the bisection, each once


def _empty(count, dtype, columns=None):
    values = np.empty((count,) if columns is None else (count, columns), dtype)
    ask_for_huge_pages(values)
    return values


def _build_tree(leaf_boxes, quadrants):
    """The tree that the leaves (the boxes of the blocks that start a box, in
    file order) would be the leaves of, built level by level: each node holds
    a run of leaves, and a node that is not one leaf is split where its upper
    half's leaves begin, the first leaf whose minimum on the split axis is the
    midpoint or above. The leaves of a lower half all lie below it, since the
    halves of a box with room inside have room inside, so that first leaf is
    found by bisection. Nodes whose leaves turn out to be exactly their box's
    leaves are verified, from the deepest level up; however the runs were
    chosen, a verified node's leaves are its box's leaves. None where the
    nodes outgrow any tree with these leaves (a file far from a tiling).

    A tree of m leaves has at most 2 * m + 4 nodes, of which at most m are
    split; their arrays are made once. A level is worked on a piece at a
    time, each node's box made from its parent's where it is needed, so that
    only split nodes keep a box."""
    m = len(leaf_boxes)
    # Each box as one 48-byte value, compared bit for bit at once.
    leaf_rows = np.ascontiguousarray(leaf_boxes).view(_ROW).ravel()
    capacity = 2 * m + 8
    index = np.int32 if capacity < 2**31 else np.int64
    first, end, lower, upper, leaf, row = (_empty(capacity, index) for _ in range(6))
    parent = _empty(capacity, index)
    tree = _Tree(first=first, end=end, lower=lower, upper=upper, leaf=leaf, row=row,
                 split_boxes=_empty(m + 4, np.float64, 6), split_axis=_empty(m + 4, np.int8),
                 split_mid=_empty(m + 4, np.float64), levels=None, verified=None, whole=False)
    runs = _quadrant_runs(leaf_boxes, quadrants, m)
    first[:4] = [r[0] for r in runs]
    end[:4] = [r[1] for r in runs]
    parent[:4] = _NO_NODE
    roots = np.array(quadrants, dtype=np.float64)
    levels = [0, 4]
    places = [4, 0]  # where the next node goes, and the next split node's row
    while levels[-1] > levels[-2]:
        for a in range(levels[-2], levels[-1], _PIECE):
            b = min(a + _PIECE, levels[-1])
            boxes = roots[a:b] if a < 4 else _boxes_from_parents(tree, parent, a, b)
            if not _split_level_piece(leaf_boxes, leaf_rows, tree, parent, boxes, a, b, places):
                return None
        levels.append(places[0])
    nodes, splits = places
    tree.first, tree.end, tree.lower, tree.upper = first[:nodes], end[:nodes], lower[:nodes], upper[:nodes]
    tree.leaf, tree.row = leaf[:nodes], row[:nodes]
    tree.split_boxes, tree.split_axis = tree.split_boxes[:splits], tree.split_axis[:splits]
    tree.split_mid = tree.split_mid[:splits]
    tree.levels = np.array(levels[:-1], dtype=np.int64)
    tree.verified = _verify(tree)
    # The quadrants' runs of leaves follow one another from the first leaf to the last.
    tree.whole = bool(np.all(tree.verified[:4]))
    return tree


def _boxes_from_parents(tree, parent, a, b):
    """The boxes of nodes [a, b): their parents' with the bound on the split
    axis set to its midpoint, the upper bound for a lower half and the lower
    bound for an upper half."""
    nodes = np.arange(a, b)
    parents = parent[a:b]
    rows = tree.row[parents]
    boxes = tree.split_boxes[rows]
    is_upper = tree.upper[parents] == nodes
    boxes[np.arange(b - a), 2 * tree.split_axis[rows].astype(np.int64) + 1 - is_upper] = tree.split_mid[rows]
    return boxes


def _split_level_piece(leaf_boxes, leaf_rows, tree, parent, boxes, a, b, places):
    """Nodes [a, b) of a level, with their boxes: each one that is one leaf
    is matched with it; each one of more leaves that can be split keeps its
    box and gets its halves at the next places. False where they would
    outgrow the arrays (more nodes than any tree of these leaves has)."""
    level_first, level_end = tree.first[a:b], tree.end[a:b]
    tree.lower[a:b] = _NO_NODE
    tree.upper[a:b] = _NO_NODE
    tree.leaf[a:b] = _NO_NODE
    tree.row[a:b] = _NO_NODE
    size = level_end - level_first
    # A node of one leaf is that leaf where the two boxes are the same, bit for bit.
    one = np.flatnonzero(size == 1)
    if len(one):
        at = level_first[one]
        same = leaf_rows[at] == np.ascontiguousarray(boxes).view(_ROW).ravel()[one]
        tree.leaf[a + one[same]] = at[same]
    # A node of more leaves is split where it can be: a box with room inside
    # whose midpoint lies strictly inside.
    rows = np.flatnonzero(size >= 2)
    if not len(rows):
        return True
    node = boxes[rows]
    axis, mid, splits = _splits(node)
    rows, node, axis, mid = rows[splits], node[splits], axis[splits], mid[splits]
    count = len(rows)
    written, kept = places
    if written + 2 * count > len(tree.first) or kept + count > len(tree.split_boxes):
        return False
    cut = _first_at_or_above(leaf_boxes, axis, mid, level_first[rows].astype(np.int64) + 1,
                             level_end[rows].astype(np.int64))
    tree.row[a + rows] = kept + np.arange(count)
    tree.split_boxes[kept:kept + count] = node
    tree.split_axis[kept:kept + count] = axis
    tree.split_mid[kept:kept + count] = mid
    tree.lower[a + rows] = written + np.arange(count)
    tree.upper[a + rows] = written + count + np.arange(count)
    parent[written:written + count] = a + rows
    parent[written + count:written + 2 * count] = a + rows
    tree.first[written:written + count] = level_first[rows]
    tree.first[written + count:written + 2 * count] = cut
    tree.end[written:written + count] = cut
    tree.end[written + count:written + 2 * count] = level_end[rows]
    places[0], places[1] = written + 2 * count, kept + count
    return True


def _quadrant_runs(leaf_boxes, quadrants, m):
    """The leaves of each quadrant: the file's leaves cut where their
    minimum x reaches the centre (quadrants 3 and 4 after 1 and 2), then
    where their minimum z does."""
    q1, q2, q3, _ = quadrants
    # Quadrants 1 and 2 together, and how many boxes they are where they
    # have no room inside: then they are one leaf each.
    both = (q1[0], q1[1], q1[2], q1[3], q1[4], q2[5])
    half = _cut(leaf_boxes, 0, q1[1], 0, m, both, 2)
    second = _cut(leaf_boxes, 2, q1[5], 0, half, q1, 1)
    fourth = _cut(leaf_boxes, 2, q3[5], half, m, q3, 1)
    return [(0, second), (second, half), (half, fourth), (fourth, m)]


def _cut(leaf_boxes, axis, value, first, end, lower_box, boxes_without_room):
    """Where the leaves [first, end) pass from the lower box to the one beside
    it at value on axis. A box without room inside is never split, so a lower
    part without room is that many leaves."""
    if not has_interior(lower_box):
        return min(first + boxes_without_room, end)
    return int(_first_at_or_above(leaf_boxes, np.array([axis]), np.array([value]), np.array([first + 1]),
                                  np.array([end]))[0]) if first < end else first


def _first_at_or_above(leaf_boxes, axis, value, first, end):
    """For each query, the first leaf in [first, end) whose minimum on axis is
    value or above, end where none is; the leaves are taken to be below value
    before it and at or above after, as in a valid file (elsewhere it gives
    some index in the range). The first leaf, the last and the middle one are
    tried at once, as one half of a box is often a single leaf and the halves
    of an evenly filled box hold as many leaves; the rest is bisected."""
    result = end.copy()
    bounds = np.ascontiguousarray(leaf_boxes).ravel()
    minimum = 2 * axis

    def above(at, rows):
        return bounds[6 * at + minimum[rows]] >= value[rows]

    rows = np.flatnonzero(first < end)
    for guess in (lambda r: first[r], lambda r: end[r] - 1, lambda r: (first[r] + end[r]) // 2):
        at = guess(rows)
        hit = above(at, rows)
        later = hit & (at > first[rows])
        hit[later] = ~above(at[later] - 1, rows[later])
        result[rows[hit]] = at[hit]
        rows = rows[~hit]
    # Bisection: the answer lies in (lo, hi], with lo below and hi at or
    # above (or the end).
    lo, hi = first[rows].copy(), end[rows].copy()
    while len(rows):
        probe = (lo + hi) // 2
        hit = above(probe, rows)
        hi = np.where(hit, probe, hi)
        lo = np.where(hit, lo, probe)
        done = hi - lo <= 1
        result[rows[done]] = hi[done]
        rows, lo, hi = rows[~done], lo[~done], hi[~done]
    return result


def _verify(tree):
    """From the deepest level up: a leaf node is verified where its one leaf
    is its box; a split node where both halves are."""
    verified = tree.leaf >= 0
    levels = tree.levels
    for d in range(len(levels) - 2, -1, -1):
        nodes = np.arange(levels[d], levels[d + 1])
        split = nodes[tree.lower[nodes] >= 0]
        verified[split] = verified[tree.lower[split]] & verified[tree.upper[split]]
    return verified


# --- The walk that finds the first fault, as reh-inspect meets it ---

class _Walk:
    """reh-inspect's walk through the blocks: each block's box is the next
    box of the bisection, reached by splitting the pending boxes down their
    lower halves, or the repeat of the block before where the converter
    writes one box as several blocks. A pending box whose blocks the tree
    found whole is passed over at once."""

    def __init__(self, path, boxes, sizes, starts, quadrants, firsts, tree, continuation_faults):
        self.path = path
        self.boxes = boxes
        self.sizes = sizes
        self.heads = np.asarray(starts, dtype=np.int64) - BLOCK_HEAD_SIZE
        self.firsts = firsts
        self.tree = tree
        self.quadrants = quadrants
        # Faults before each block among the repeats of a box, which the
        # tree does not judge: no box is passed over with one in it.
        self.faults_before = np.concatenate(([0], np.cumsum(continuation_faults)))

    def _bytes(self, block):
        return self.boxes[block].tobytes()

    def _skip(self, node, block):
        """The block after the pending box's blocks, where the tree found them
        whole from this block on; None otherwise."""
        tree = self.tree
        if tree is None or node == _NO_NODE or not tree.verified[node]:
            return None
        first, end = int(tree.first[node]), int(tree.end[node])
        if first >= len(self.firsts) or int(self.firsts[first]) != block:
            return None
        after = int(self.firsts[end]) if end < len(self.firsts) else len(self.boxes)
        return after if self.faults_before[after] == self.faults_before[block] else None

    def _children(self, node):
        tree = self.tree
        if tree is None or node == _NO_NODE or tree.lower[node] < 0:
            return _NO_NODE, _NO_NODE
        return int(tree.lower[node]), int(tree.upper[node])

    def first_fault(self, complete, file_size):
        """The first fault, and the block where it stands; (None, count)
        where there is none."""
        count = len(self.boxes)
        roots = list(range(4)) if self.tree is not None else [_NO_NODE] * 4
        pending = [(self.quadrants[q], roots[q]) for q in (3, 2, 1, 0)]
        previous = None  # (bytes, block) of the block before
        block = 0
        while block < count:
            raw = self._bytes(block)
            # The quadrant boxes of a flat domain are the same box: the next
            # box, not a repeat.
            is_next = bool(pending) and _BOX.pack(*pending[-1][0]) == raw
            if not is_next and previous is not None and raw == previous[0]:
                fault = self._repeat_fault(block, previous[1])
                if fault is not None:
                    return fault, block
                previous = (raw, block)
                block += 1
                continue
            if not pending:
                return self._fault(block, 0, "the cell blocks before it tile the domain already, so no cell block "
                                             "may follow them"), block
            box, node = pending.pop()
            box_value = self.boxes[block].tolist()
            while True:
                after = self._skip(node, block)
                if after is not None:
                    block = after
                    previous = (self._bytes(block - 1), block - 1)
                    break
                if _BOX.pack(*box) == raw:
                    previous = (raw, block)
                    block += 1
                    break
                halves = split_box(box)
                if halves is None or not _within(box_value, halves[0]):
                    return self._not_the_next_box(block, raw, box), block
                lower_node, upper_node = self._children(node)
                pending.append((halves[1], upper_node))
                box, node = halves[0], lower_node
        if complete and pending:
            return RehLayoutError(self.path, file_size, f"cell block {count}",
                                  "cut short: the file ends where this cell block should begin, before the cell "
                                  f"blocks tile the domain (the next box in its bisection is "
                                  f"{format_box(pending[-1][0])})"), count
        return None, count

    def _fault(self, block, offset, reason):
        return RehLayoutError(self.path, int(self.heads[block]) + offset, f"cell block {block}", reason)

    def _not_the_next_box(self, block, raw, box):
        expected = _BOX.pack(*box)
        bound = next((b for b in range(5) if raw[8 * b:8 * b + 8] != expected[8 * b:8 * b + 8]), 5)
        value = self.boxes[block, bound]
        return self._fault(block, 8 * bound, f"the box's {BOUND_NAMES[bound]} is {format_double(value)}, but the "
                                             f"next box in the bisection of the domain is {format_box(box)}")

    def _repeat_fault(self, block, previous):
        box = self.boxes[previous].tolist()
        repeats = f"the box repeats that of cell block {previous}"
        if not has_interior(box):
            return self._fault(block, 0, f"{repeats}, inside which no point can lie; {SEVERAL_BLOCKS_RULE}")
        if split_box(box) is not None:
            return self._fault(block, 0, f"{repeats}, which could be split; {SEVERAL_BLOCKS_RULE}")
        if self.sizes[previous] != BLOCK_CAPACITY:
            return self._fault(block, 0, f"{repeats}, which holds {self.sizes[previous]} tetrahedra; "
                                         f"{SEVERAL_BLOCKS_RULE}")
        if self.sizes[block] == 0:
            return self._fault(block, BLOCK_COUNT_OFFSET, f"K = 0 in a block that repeats the box of cell block "
                                                          f"{previous}; {SEVERAL_BLOCKS_RULE}")
        return None


def _within(box, outer):
    return all(outer[2 * a] <= box[2 * a] and box[2 * a + 1] <= outer[2 * a + 1] for a in range(3))
