"""The rule by which cell blocks list tetrahedra, used to tell a tetrahedron's
first listing from its repeats: a block lists every tetrahedron with a corner
strictly inside its box, so a listing in block k is a repeat exactly when a
corner lies strictly inside the box of an earlier block. Blocks with the same
box (a box too full to split, written as several blocks) count as one box.
The box that holds each point is found down a tree of the boxes' cutting
planes rather than by testing every box."""

import numpy as np

# Points taken down the tree of boxes at a time.
_OWNER_CHUNK = 1 << 16
# The owner of a point strictly inside no box.
NO_BOX = np.iinfo(np.int32).max


def box_groups(boxes):
    """For each block, the first block with the same bounds: a box too full to
    split is written as several blocks, each listing its own share."""
    first = {}
    return np.array([first.setdefault(box.tobytes(), b) for b, box in enumerate(boxes)],
                    dtype=np.int64)


def _cut(boxes, members):
    """A plane that no box of members crosses, as (axis, value, lower, upper),
    nearest to halving them; None where there is none."""
    best = None
    for axis in range(3):
        low, high = boxes[members, 2 * axis], boxes[members, 2 * axis + 1]
        order = np.argsort(low, kind="stable")
        reach = np.maximum.accumulate(high[order])
        # A cut before position i: every box before it ends at or below the
        # low bound of every box from i on.
        cuts = np.flatnonzero(reach[:-1] <= low[order][1:]) + 1
        if len(cuts):
            i = int(cuts[np.argmin(np.abs(cuts - len(members) / 2))])
            if best is None or abs(i - len(members) / 2) < abs(best[0] - len(members) / 2):
                best = (i, axis, float(low[order][i]), members[order[:i]], members[order[i:]])
    return None if best is None else best[1:]


def box_tree(boxes, groups):
    """The distinct boxes that can hold a point, as nested cuts, to find the
    box that holds each point strictly inside without testing every box.
    A node is ("cut", axis, value, lower, upper), ("box", group), or
    ("boxes", groups) where no plane parts the boxes (overlapping boxes, which
    the converter never writes); None for no box at all."""
    distinct = np.unique(groups)
    bounds = boxes[distinct]
    # A box with a NaN bound, or no room between its bounds, holds no point.
    members = distinct[np.all(bounds[:, 0::2] < bounds[:, 1::2], axis=1)]

    def build(members):
        if len(members) == 1:
            return ("box", int(members[0]))
        cut = _cut(boxes, members)
        if cut is None:
            return ("boxes", members)
        axis, value, lower, upper = cut
        return ("cut", axis, value, build(lower), build(upper))

    return build(members) if len(members) else None


def _inside(box, points, rows):
    min_x, max_x, min_y, max_y, min_z, max_z = box
    x, y, z = points[rows, 0], points[rows, 1], points[rows, 2]
    return (min_x < x) & (x < max_x) & (min_y < y) & (y < max_y) & (min_z < z) & (z < max_z)


def point_owners(points, boxes, tree):
    """For each point, the group of the box that holds it strictly inside (the
    first of them, should boxes overlap), or NO_BOX. A chunk of points at a
    time goes down the tree, small enough to stay in the processor's cache."""
    owners = np.full(len(points), NO_BOX, dtype=np.int32)
    for a in range(0, len(points), _OWNER_CHUNK):
        _find_owners(points[a:a + _OWNER_CHUNK], boxes, tree, owners[a:a + _OWNER_CHUNK])
    return owners


def _find_owners(points, boxes, tree, owners):
    pending = [(tree, np.arange(len(points)))] if tree is not None else []
    while pending:
        node, rows = pending.pop()
        if not len(rows):
            continue
        if node[0] == "cut":
            _, axis, value, lower, upper = node
            coordinate = points[rows, axis]
            pending.append((lower, rows[coordinate < value]))
            pending.append((upper, rows[coordinate > value]))
        elif node[0] == "box":
            owners[rows[_inside(boxes[node[1]], points, rows)]] = node[1]
        else:
            for group in node[1][::-1]:
                owners[rows[_inside(boxes[group], points, rows)]] = group


def first_corner(owners, corners):
    """The smallest owner among the four corners of each record."""
    o = owners[corners]
    return np.minimum(np.minimum(o[:, 0], o[:, 1]), np.minimum(o[:, 2], o[:, 3]))

