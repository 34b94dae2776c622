"""The rule by which cell blocks list tetrahedra, used to tell a tetrahedron's
first listing from its repeats: a block lists every tetrahedron with a corner
strictly inside its box, so a listing in block k is a repeat exactly when a
corner lies strictly inside the box of an earlier block. Blocks with the same
box (a box too full to split, written as several blocks) count as one box.

The box that holds each point is found down the bisection's tree (tiling.py),
whose boxes nest: along a chain of halves a point lies in a first part of the
chain and in none of the rest, so the deepest box that holds it is found by
bisecting the chain. The tree is cut into heavy paths (each node's half with
more leaves continues its path), so that a point leaves a path for another at
most once for every doubling of the leaves: a bisection a few thousand levels
deep costs a point a few dozen tests, not one per level."""

from dataclasses import dataclass

import numpy as np

# Points taken down the tree at a time, few enough to stay in the processor's
# cache; and the levels of a tree that points are parted down node by node.
_OWNER_CHUNK = 1 << 16
_SHALLOW = 64
# The owner of a point strictly inside no box.
NO_BOX = np.iinfo(np.int32).max


@dataclass
class HeavyPaths:
    order: np.ndarray    # the nodes path by path, each path from its head down
    start: np.ndarray    # (nodes,) for a path's head, where its path begins in order
    length: np.ndarray   # (nodes,) for a path's head, its number of nodes
    light: np.ndarray    # (nodes,) the half of a split node off its path; -1 for a leaf


def heavy_paths(bisection):
    lower, upper, levels = bisection.lower, bisection.upper, bisection.levels
    nodes = len(lower)
    split = lower >= 0
    leaves = np.where(split, 0, 1).astype(np.int64)
    for d in range(len(levels) - 2, -1, -1):
        rows = np.arange(levels[d], levels[d + 1])
        rows = rows[split[rows]]
        leaves[rows] = leaves[lower[rows]] + leaves[upper[rows]]
    lower_heavy = np.where(split, leaves[np.maximum(lower, 0)] >= leaves[np.maximum(upper, 0)], False)
    heavy = np.where(lower_heavy, lower, upper)
    light = np.where(split, np.where(lower_heavy, upper, lower), -1)
    # Each node's path is its head's; a node lies as many places down its
    # path as it lies levels below the head.
    head = np.arange(nodes)
    step = np.zeros(nodes, dtype=np.int64)
    for d in range(len(levels) - 1):
        rows = np.arange(levels[d], levels[d + 1])
        rows = rows[split[rows]]
        head[heavy[rows]] = head[rows]
        step[heavy[rows]] = step[rows] + 1
    length = np.bincount(head, minlength=nodes)
    start = np.cumsum(length) - length
    order = np.empty(nodes, dtype=np.int64)
    order[start[head] + step] = np.arange(nodes)
    return HeavyPaths(order=order, start=start, length=length, light=light)


def _strictly_inside(boxes, points):
    return np.all((boxes[:, 0::2] < points) & (points < boxes[:, 1::2]), axis=1)


def point_owners(points, bisection):
    """For each point, the first block of the box that holds it strictly
    inside, or NO_BOX. Points are parted down the tree node by node where it
    is shallow, as a real case's is: a node costs one test of the points it
    holds. Down a deep tree, a chain of thousands of halvings around one
    point, they go along its heavy paths instead, which cost a pass over the
    tree first and then a few dozen tests a point."""
    owners = np.full(len(points), NO_BOX, dtype=np.int32)
    levels = len(bisection.levels) - 1
    paths = heavy_paths(bisection) if levels > _SHALLOW else None
    for a in range(0, len(points), _OWNER_CHUNK):
        chunk = np.asarray(points[a:a + _OWNER_CHUNK], dtype=np.float64)
        if paths is None:
            _part(chunk, bisection, owners[a:a + _OWNER_CHUNK])
        else:
            _find_owners(chunk, bisection, paths, owners[a:a + _OWNER_CHUNK])
    return owners


def _start_nodes(points, bisection):
    """The quadrant box that holds each point strictly inside, or -1."""
    node = np.full(len(points), -1, dtype=np.int64)
    for root in bisection.roots[::-1]:
        node[_strictly_inside(bisection.boxes_of(np.array([root])), points)] = root
    return node


def _part(points, bisection, owners):
    """Down the tree node by node, each node's points parted between its
    halves; a point on a split's plane is inside neither."""
    node = _start_nodes(points, bisection)
    pending = [(int(root), np.flatnonzero(node == root)) for root in bisection.roots]
    while pending:
        at, rows = pending.pop()
        if not len(rows):
            continue
        if bisection.lower[at] < 0:
            owners[rows] = bisection.leaf_block[bisection.leaf[at]]
            continue
        row = bisection.row[at]
        mid = bisection.split_mid[row]
        coordinate = points[rows, int(bisection.split_axis[row])]
        pending.append((int(bisection.lower[at]), rows[coordinate < mid]))
        pending.append((int(bisection.upper[at]), rows[coordinate > mid]))


def _find_owners(points, bisection, paths, owners):
    node = _start_nodes(points, bisection)
    active = np.flatnonzero(node >= 0)
    head = node[active]
    while len(active):
        here = points[active]
        first = paths.start[head]
        # The deepest node of the path that holds the point lies at lo; the
        # path's head holds it.
        lo = np.zeros(len(active), dtype=np.int64)
        hi = paths.length[head] - 1
        rows = np.flatnonzero(lo < hi)
        while len(rows):
            probe = (lo[rows] + hi[rows] + 1) // 2
            inside = _strictly_inside(bisection.boxes_of(paths.order[first[rows] + probe]), here[rows])
            lo[rows] = np.where(inside, probe, lo[rows])
            hi[rows] = np.where(inside, hi[rows], probe - 1)
            rows = rows[lo[rows] < hi[rows]]
        deepest = paths.order[first + lo]
        leaf = bisection.lower[deepest] < 0
        owners[active[leaf]] = bisection.leaf_block[bisection.leaf[deepest[leaf]]]
        # Not inside the path's next node: inside the other half, or on the
        # plane between the two, where no box holds it.
        rest = np.flatnonzero(~leaf)
        light = paths.light[deepest[rest]]
        inside = _strictly_inside(bisection.boxes_of(light), here[rest])
        active, head = active[rest[inside]], light[inside]


def first_corner(owners, corners):
    """The smallest owner among the four corners of each record."""
    o = owners[corners]
    return np.minimum(np.minimum(o[:, 0], o[:, 1]), np.minimum(o[:, 2], o[:, 3]))
