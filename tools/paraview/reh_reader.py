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
  in file order), and GlobalPointIds (each point's index in the file). Each
  tetrahedron is one cell, at its first listing; "Keep Repeated Tetrahedra"
  keeps the later listings as duplicate ghost cells. Under mpiexec each
  process reads a piece: a run of the records, cut at about equal counts of
  first listings, and the points that it uses. With "Read Surface Files" (on
  by default) it opens as a multiblock dataset instead: the volume as the
  block "volume", then the surface-<id>.reh files of its directory chosen
  under Regions that carry the same header, in order of id, each as a block
  named by its file (with its triangle count in the Regions list).
- A file that breaks its layout gives one error, "FILE: byte OFFSET: RECORD:
  REASON" as reh-inspect words it, and an empty output.

The first half reads the files with numpy alone and is used without
ParaView as well (read_reh, read_surface, read_volume); the second half is the
ParaView reader around it. Each array is written once, from the file into
its own contiguous array; in ParaView that array is the VTK array that the
dataset keeps (the readers take the function that makes arrays), so no
further copy follows.
"""

import ctypes
import mmap
import os
import re
import struct
import sys
from dataclasses import dataclass

import numpy as np

MAGIC = b"SREH"
HEADER_SIZE = 148           # magic, minimum record, maximum record
HEADER_RECORD_VALUES = 18   # the doubles of the minimum and maximum records
VERTEX_SIZE = 72
TRIANGLE_SIZE = 36
BLOCK_HEAD_SIZE = 52
TETRA_SIZE = 16
BLOCK_CAPACITY = 99999
# A surface file: header, V and T, then its vertex records.
SURFACE_COUNTS_SIZE = 8
SURFACE_VERTICES_START = HEADER_SIZE + SURFACE_COUNTS_SIZE  # 156
# A volume file: header, N, then its vertex records and the cell blocks.
POINT_COUNT_SIZE = 4
VOLUME_VERTICES_START = HEADER_SIZE + POINT_COUNT_SIZE      # 152
BLOCK_COUNT_OFFSET = 48     # K within a cell block head, after the six bounds
VERTEX_FIELDS = ("X", "Y", "Z", "Density", "Energy", "XMomentum", "YMomentum", "ZMomentum",
                 "MomentumMagnitude")
# The point fields a reader may choose among, as the datasets name them.
POINT_FIELDS = ("Density", "Energy", "Momentum", "MomentumMagnitude")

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
    """The vertex records of a file, one contiguous array per field (None
    for a field that was not asked for)."""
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
        if size == SURFACE_VERTICES_START + VERTEX_SIZE * v + TRIANGLE_SIZE * t:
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
    records = np.frombuffer(header, "<f8", count=HEADER_RECORD_VALUES, offset=len(MAGIC)).astype(np.float64)
    return header, records[:9], records[9:]


def _point_fields(data, start, count, allocate, fields=POINT_FIELDS):
    # The records are interleaved on disk; each field is gathered once into
    # a contiguous array of its own. A field not asked for is left out (None).
    records = data[start:start + VERTEX_SIZE * count].view("<f8").reshape(count, 9)

    def field(first, last, name=None):
        if name is not None and name not in fields:
            return None
        values = allocate((count, last - first) if last - first > 1 else (count,), np.float64)
        values[...] = records[:, first:last].reshape(values.shape)
        return values

    return PointFields(points=field(0, 3), density=field(3, 4, "Density"),
                       energy=field(4, 5, "Energy"), momentum=field(5, 8, "Momentum"),
                       magnitude=field(8, 9, "MomentumMagnitude"))


def _index_type(largest_index, index_count):
    """32-bit indices where every index and every cell offset fits, as VTK's
    cell arrays take either width without a copy."""
    return np.int32 if largest_index <= _INT32_LIMIT and index_count <= _INT32_LIMIT else np.int64


def read_surface(path, allocate=np.empty, fields=POINT_FIELDS):
    """Reads a surface file; raises RehLayoutError where it breaks its layout
    and OSError where it cannot be read. allocate(shape, dtype) makes each
    array that is filled from the file."""
    data = _map(path)
    size = len(data)
    header, minimum, maximum = _read_header(path, data)
    if size < SURFACE_VERTICES_START:
        raise _cut_short(path, size, HEADER_SIZE, SURFACE_COUNTS_SIZE, "vertex and triangle counts")
    v, t = struct.unpack_from("<II", data, HEADER_SIZE)
    triangles_start = SURFACE_VERTICES_START + VERTEX_SIZE * v
    end = triangles_start + TRIANGLE_SIZE * t
    framing = f"V = {v} and T = {t} frame {end} bytes, the file has {size}"
    if size < triangles_start:
        k = (size - SURFACE_VERTICES_START) // VERTEX_SIZE
        raise _cut_short(path, size, SURFACE_VERTICES_START + VERTEX_SIZE * k, VERTEX_SIZE, f"vertex record {k}", framing)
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
                      fields=_point_fields(data, SURFACE_VERTICES_START, v, allocate, fields), triangles=triangles,
                      normals=normals)


@dataclass
class BlockHeads:
    """The cell block heads of a volume file, walked without its records."""
    boxes: np.ndarray       # (B, 6) min x, max x, min y, max y, min z, max z
    sizes: np.ndarray       # (B,) int64, K of each block
    starts: np.ndarray      # (B,) int64, the byte of each block's first tetrahedron record
    fault: Exception        # the framing fault that ends the walk early, or None


def _volume_start(path, size, read):
    """N and the byte where the cell blocks begin, once the header and the
    vertex records are known to fit."""
    if size < VOLUME_VERTICES_START:
        raise _cut_short(path, size, HEADER_SIZE, POINT_COUNT_SIZE, "point count")
    (n,) = struct.unpack("<I", read(HEADER_SIZE, POINT_COUNT_SIZE))
    blocks_start = VOLUME_VERTICES_START + VERTEX_SIZE * n
    if size < blocks_start:
        k = (size - VOLUME_VERTICES_START) // VERTEX_SIZE
        raise _cut_short(path, size, VOLUME_VERTICES_START + VERTEX_SIZE * k, VERTEX_SIZE,
                         f"vertex record {k}",
                         f"N = {n} frames the point records to byte {blocks_start}, the file has {size}")
    return n, blocks_start


def read_block_heads(path, size, blocks_start, read):
    """Walks the block list by its heads alone (read(offset, count) gives
    bytes). A block that breaks the framing ends the walk; its fault is kept
    rather than raised, as a fault in the records of an earlier block comes
    first in the file. Sizes are compared by subtraction so that a corrupt K
    cannot overflow."""
    boxes, sizes, starts = [], [], []
    fault = None
    at = blocks_start
    while at < size:
        block = len(sizes)
        if size - at < BLOCK_HEAD_SIZE:
            fault = _cut_short(path, size, at, BLOCK_HEAD_SIZE, f"cell block {block}",
                               f"a cell block needs {BLOCK_HEAD_SIZE} bytes before its tetrahedron records")
            break
        head = read(at, BLOCK_HEAD_SIZE)
        (k,) = struct.unpack_from("<I", head, BLOCK_COUNT_OFFSET)
        if k > BLOCK_CAPACITY:
            fault = RehLayoutError(path, at + BLOCK_COUNT_OFFSET, f"cell block {block}",
                                   f"K = {k} tetrahedra is more than a cell block holds ({BLOCK_CAPACITY})")
            break
        tetras_start = at + BLOCK_HEAD_SIZE
        block_end = tetras_start + TETRA_SIZE * k
        if size < block_end:
            j = (size - tetras_start) // TETRA_SIZE
            fault = _cut_short(path, size, tetras_start + TETRA_SIZE * j, TETRA_SIZE,
                               f"cell block {block}, tetrahedron record {j}",
                               f"K = {k} at byte {at + BLOCK_COUNT_OFFSET} frames this cell block to "
                               f"byte {block_end}, the file has {size}")
            break
        boxes.append(struct.unpack_from("<6d", head, 0))
        sizes.append(k)
        starts.append(tetras_start)
        at = block_end
    return BlockHeads(boxes=np.array(boxes, dtype=np.float64).reshape(len(sizes), 6),
                      sizes=np.array(sizes, dtype=np.int64), starts=np.array(starts, dtype=np.int64),
                      fault=fault)


def _check_corners(path, corners, n, block, first_record, records_start):
    """Every point index of these records (flat, from record first_record of
    the block at records_start) is below N."""
    if len(corners) and corners.max() >= n:
        i = int(np.argmax(corners >= n))
        record = first_record + i // 4
        raise RehLayoutError(path, records_start + TETRA_SIZE * record + 4 * (i % 4),
                             f"cell block {block}, tetrahedron record {record}",
                             f"point index {corners[i]} of corner {i % 4} is not below the "
                             f"point count N = {n}")


def read_volume(path, allocate=np.empty):
    """Reads a volume file, every tetrahedron record as it stands; raises
    RehLayoutError where it breaks its layout and OSError where it cannot be
    read. allocate(shape, dtype) makes each array that is filled from the file."""
    data = _map(path)
    size = len(data)
    header, minimum, maximum = _read_header(path, data)
    read = lambda at, count: bytes(data[at:at + count])  # noqa: E731
    n, blocks_start = _volume_start(path, size, read)
    heads = read_block_heads(path, size, blocks_start, read)
    pieces = []
    for block, (start, k) in enumerate(zip(heads.starts, heads.sizes)):
        corners = data[start:start + TETRA_SIZE * k].view("<u4")
        _check_corners(path, corners, n, block, 0, start)
        pieces.append(corners)
    if heads.fault is not None:
        raise heads.fault

    records = int(heads.sizes.sum())
    tetras = allocate((records, 4), _index_type(n, 4 * records))
    blocks = allocate((records,), np.int32)
    at = 0
    for block, corners in enumerate(pieces):
        k = len(corners) // 4
        tetras[at:at + k] = corners.reshape(k, 4)
        blocks[at:at + k] = block
        at += k
    return RehVolume(path=path, header=header, minimum=minimum, maximum=maximum,
                     fields=_point_fields(data, VOLUME_VERTICES_START, n, allocate), tetras=tetras,
                     blocks=blocks, boxes=heads.boxes, block_sizes=heads.sizes)


# ---------------------------------------------------------------------------
# One piece of a volume file, for readers that share a file out: a contiguous
# run of its tetrahedron records, each tetrahedron once, and only the vertex
# records that the piece uses.

# The columns of each array in a vertex record.
_COLUMNS = {"Points": (0, 3), "Density": (3, 4), "Energy": (4, 5), "Momentum": (5, 8),
            "MomentumMagnitude": (8, 9)}
# Records handled at a time where a whole array would otherwise be copied:
# small enough that each step's temporaries stay in the processor's cache.
_CHUNK = 1 << 14
# Points taken down the tree of boxes at a time.
_OWNER_CHUNK = 1 << 16
# Records of each cell block read to estimate its share of first listings:
# _SAMPLE, fewer where many blocks share the budget of _SAMPLE_BUDGET, but
# at least _SAMPLE_LEAST.
_SAMPLE = 128
_SAMPLE_BUDGET = 1 << 14
_SAMPLE_LEAST = 16
# Vertex records this far apart or nearer are read together for the sample.
_SAMPLE_GAP = 32
# The owner of a point strictly inside no box.
_NO_BOX = np.iinfo(np.int32).max
_LITTLE_ENDIAN = sys.byteorder == "little"


@dataclass
class RehVolumePiece:
    path: str
    header: bytes
    minimum: np.ndarray
    maximum: np.ndarray
    points: np.ndarray      # (U, 3) X, Y, Z of the points the piece uses
    fields: dict            # point field name -> (U,) or (U, 3), the fields asked for
    point_ids: np.ndarray   # (U,) int64, each point's index in the file, ascending
    tetras: np.ndarray      # (C, 4) corners as indices into points
    blocks: np.ndarray      # (C,) int32, the cell block that lists each cell
    repeats: np.ndarray     # (C,) bool, a later listing of a tetrahedron; None when repeats are left out
    records: int            # the tetrahedron records of the piece, repeats included


def _boundary(sizes, weights, cut, pieces):
    """The first record of piece `cut`: where the running sum of weights, each
    spread evenly over its block's records, reaches cut / pieces of the whole."""
    total = int(sizes.sum())
    whole = float(weights.sum()) if weights is not None else 0.0
    if cut <= 0 or cut >= pieces or whole <= 0:
        return total * min(max(cut, 0), pieces) // pieces
    target = whole * cut / pieces
    ends = np.cumsum(weights)
    block = min(int(np.searchsorted(ends, target, "left")), len(sizes) - 1)
    within = (target - (ends[block] - weights[block])) / weights[block] if weights[block] > 0 else 0.0
    return int(sizes[:block].sum()) + min(max(int(within * int(sizes[block])), 0), int(sizes[block]))


def piece_records(sizes, piece, pieces, weights=None):
    """The records [first, last) of piece `piece` of `pieces`: the file's
    records in file order, cut into runs of about equal weight, where
    weights[b] is what the records of block b weigh together (without
    weights, runs whose lengths differ by one at most)."""
    return _boundary(sizes, weights, piece, pieces), _boundary(sizes, weights, piece + 1, pieces)


def _segments(sizes, first, last):
    """(block, from, to): the records [from, to) of each block within [first, last)."""
    ends = np.cumsum(sizes)
    block = int(np.searchsorted(ends, first, side="right"))
    while first < last:
        start = int(ends[block] - sizes[block])
        to = min(int(ends[block]), last)
        if to > first:
            yield block, first - start, to - start
        first = to
        block += 1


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
    first of them, should boxes overlap), or _NO_BOX. A chunk of points at a
    time goes down the tree, small enough to stay in the processor's cache."""
    owners = np.full(len(points), _NO_BOX, dtype=np.int32)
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


def _first_corner(owners, corners):
    """The smallest owner among the four corners of each record."""
    o = owners[corners]
    return np.minimum(np.minimum(o[:, 0], o[:, 1]), np.minimum(o[:, 2], o[:, 3]))


def _sampled_points(read, ids):
    """X, Y, Z of the vertex records ids (ascending), ids near each other
    read together."""
    points = np.empty((len(ids), 3), np.float64)
    at = 0
    for run in np.split(ids, np.flatnonzero(np.diff(ids) > _SAMPLE_GAP) + 1):
        if len(run):
            span = int(run[-1] - run[0]) + 1
            records = np.frombuffer(read(VOLUME_VERTICES_START + VERTEX_SIZE * int(run[0]),
                                         VERTEX_SIZE * span), "<f8").reshape(span, 9)
            points[at:at + len(run)] = records[run - run[0], :3]
            at += len(run)
    return points


def first_listing_weights(read, n, heads, groups, tree):
    """The first listings of each block, estimated from a sample of records
    spread evenly over it (each read alone, with the coordinates of its
    corners): K times the share of the sample that is no repeat. Every piece
    reads the same bytes and so cuts the file at the same records."""
    picks, blocks = [], []
    sample = min(_SAMPLE, max(_SAMPLE_LEAST, _SAMPLE_BUDGET // max(len(heads.sizes), 1)))
    for block, (start, k) in enumerate(zip(heads.starts, heads.sizes)):
        count = min(int(k), sample)
        for j in (np.arange(count) * int(k)) // max(count, 1):
            picks.append(np.frombuffer(read(int(start) + TETRA_SIZE * int(j), TETRA_SIZE), "<u4"))
            blocks.append(block)
    if not picks:
        return heads.sizes.astype(np.float64)
    corners = np.array(picks, dtype=np.int64)
    # A corner beyond N is a fault for the piece that holds it to report.
    corners[corners >= n] = n
    ids, corners = np.unique(corners, return_inverse=True)
    ids = ids[ids < n]
    points = _sampled_points(read, ids)
    owners = np.append(point_owners(points, heads.boxes, tree), np.int32(_NO_BOX))
    blocks = np.array(blocks)
    repeats = _first_corner(owners, corners.reshape(-1, 4)) < groups[blocks]
    sampled = np.bincount(blocks, minlength=len(heads.sizes))
    repeated = np.bincount(blocks, weights=repeats, minlength=len(heads.sizes))
    return heads.sizes * (1 - repeated / np.maximum(sampled, 1))


def _pread_into(fd, array, at):
    """Fills array's bytes from the file at byte at, in the file's byte
    order (little-endian), with no copy on the way."""
    view = memoryview(array.reshape(-1)).cast("B")
    done = 0
    while done < len(view):
        got = os.preadv(fd, [view[done:]], at + done)
        if got <= 0:
            raise OSError(f"the file ended {done} bytes into a read of {len(view)} at byte {at}")
        done += got
    if not _LITTLE_ENDIAN:
        array.byteswap(inplace=True)


def _record_chunks(fd, heads, segments):
    """(block, record, row, records): the piece's tetrahedron records as
    uint32, a chunk at a time in one reused buffer, with the number of the
    first within its block and its row in the piece."""
    buffer = np.empty((_CHUNK, 4), np.uint32)
    row = 0
    for block, lo, hi in segments:
        for a in range(lo, hi, _CHUNK):
            records = buffer[:min(_CHUNK, hi - a)]
            _pread_into(fd, records, int(heads.starts[block]) + TETRA_SIZE * a)
            yield block, a, row, records
            row += len(records)


def _read_vertex_rows(fd, ids, columns):
    """Fills columns [(array, first, last)] with the vertex records ids
    (ascending), reading a window of the file at a time into one buffer."""
    buffer = np.empty((_CHUNK, 9), np.float64)
    at = 0
    while at < len(ids):
        first = int(ids[at])
        end = int(np.searchsorted(ids, first + _CHUNK, "left"))
        span = int(ids[end - 1]) - first + 1
        records = buffer[:span]
        _pread_into(fd, records, VOLUME_VERTICES_START + VERTEX_SIZE * first)
        rows = records if span == end - at else records[ids[at:end] - first]
        for values, a, b in columns:
            values[at:end] = rows[:, a:b].reshape(values[at:end].shape)
        at = end


def _map_in_place(values, mapping, count):
    for a in range(0, count, _CHUNK):
        b = min(a + _CHUNK, count)
        values[a:b] = mapping[values[a:b]]


def _keep_in_place(arrays, keep):
    """Moves the rows where keep holds to the front of each array, in order;
    returns their count. A row only ever moves forward, so each chunk can be
    gathered before it is written."""
    kept = 0
    for a in range(0, len(keep), _CHUNK):
        chosen = keep[a:a + _CHUNK]
        c = int(np.count_nonzero(chosen))
        for values in arrays:
            values[kept:kept + c] = values[a:a + _CHUNK][chosen]
        kept += c
    return kept


def _used_ids(used, allocate):
    ids = allocate((int(np.count_nonzero(used)),), np.int64)
    at = 0
    for a in range(0, len(used), _CHUNK):
        found = np.flatnonzero(used[a:a + _CHUNK])
        ids[at:at + len(found)] = found + a
        at += len(found)
    return ids


def _mark_used(tetras, count, size):
    used = np.zeros(size, dtype=bool)
    for a in range(0, count, _CHUNK):
        used[tetras[a:min(a + _CHUNK, count)]] = True
    return used


def read_volume_piece(path, piece=0, pieces=1, keep_repeats=False, fields=POINT_FIELDS,
                      allocate=np.empty, shrink=lambda values, count: values[:count]):
    """Reads piece `piece` of `pieces` of a volume file: the records of
    piece_records, cut by the estimated first listings of each block, with
    each tetrahedron once (its first listing in the file), or with every
    listing and the later ones marked in `repeats`; the vertex records they
    use, renumbered in file order; and the point fields named in `fields`.
    Raises RehLayoutError for a fault in the header, the block framing or the
    piece's own records, and OSError where the file cannot be read.
    allocate(shape, dtype) makes each array that is filled from the file;
    shrink(array, count) keeps its first count rows.

    A listing is a repeat when a corner lies strictly inside the box of an
    earlier block: the tetrahedron is then listed there as well, as a block
    lists every tetrahedron with a corner strictly inside its box. Blocks with
    the same box share its tetrahedra out, so they count as one box."""
    with open(path, "rb", buffering=0) as f:
        fd = f.fileno()
        size = os.fstat(fd).st_size

        def read(at, count):
            return os.pread(fd, count, at)

        header, minimum, maximum = _read_header(path, np.frombuffer(read(0, HEADER_SIZE), np.uint8))
        n, blocks_start = _volume_start(path, size, read)
        heads = read_block_heads(path, size, blocks_start, read)
        groups = box_groups(heads.boxes)
        tree = box_tree(heads.boxes, groups)
        weights = first_listing_weights(read, n, heads, groups, tree) if pieces > 1 else None
        first, last = piece_records(heads.sizes, piece, pieces, weights)
        segments = list(_segments(heads.sizes, first, last))
        records = last - first

        # First pass: the points that the piece's records use, each record
        # checked; the records go through one small buffer.
        used = np.zeros(n, dtype=bool)
        for block, record, _, chunk in _record_chunks(fd, heads, segments):
            _check_corners(path, chunk.reshape(-1), n, block, record, int(heads.starts[block]))
            used[chunk] = True
        if heads.fault is not None:
            raise heads.fault
        point_ids = _used_ids(used, allocate)
        del used
        count = len(point_ids)
        points = allocate((count, 3), np.float64)
        values = {name: allocate((count, 3) if name == "Momentum" else (count,), np.float64)
                  for name in POINT_FIELDS if name in fields}
        _read_vertex_rows(fd, point_ids, [(points, *_COLUMNS["Points"])] +
                          [(array, *_COLUMNS[name]) for name, array in values.items()])

        owners = point_owners(points, heads.boxes, tree)
        index_of = None
        if count < n:
            index_of = np.zeros(n, dtype=_index_type(n, 4 * records))
            for a in range(0, count, _CHUNK):
                b = min(a + _CHUNK, count)
                index_of[point_ids[a:b]] = np.arange(a, b, dtype=index_of.dtype)

        # Second pass: each record written once, where VTK keeps it, renumbered,
        # its repeats left out or marked.
        tetras = allocate((records, 4), _index_type(n, 4 * records))
        blocks = allocate((records,), np.int32)
        repeats = np.zeros(records, dtype=bool) if keep_repeats else None
        kept = 0
        for block, _, row, chunk in _record_chunks(fd, heads, segments):
            if index_of is not None:
                chunk = index_of[chunk]
            repeated = _first_corner(owners, chunk) < groups[block]
            if keep_repeats:
                repeats[row:row + len(repeated)] = repeated
                chosen = chunk
            else:
                chosen = chunk[~repeated]
            tetras[kept:kept + len(chosen)] = chosen
            blocks[kept:kept + len(chosen)] = block
            kept += len(chosen)
        del owners, index_of

    if not keep_repeats:
        # A piece from the first record holds the first listing of each of its
        # repeats, so every point stays in use.
        used = _mark_used(tetras, kept, count) if first > 0 else None
        if used is not None and not used.all():
            # Points that only repeats used, at the piece's edges.
            remaining = _keep_in_place([point_ids, points] + list(values.values()), used)
            renumber = np.cumsum(used, dtype=tetras.dtype) - 1
            _map_in_place(tetras, renumber, kept)
            point_ids, points = shrink(point_ids, remaining), shrink(points, remaining)
            values = {name: shrink(array, remaining) for name, array in values.items()}
        tetras, blocks = shrink(tetras, kept), shrink(blocks, kept)
    return RehVolumePiece(path=path, header=header, minimum=minimum, maximum=maximum,
                          points=points, fields=values, point_ids=point_ids, tetras=tetras,
                          blocks=blocks, repeats=repeats, records=records)


def read_header(path):
    """The header of a file alone: its 148 bytes (the same in every file of
    one conversion), its minimum record and its maximum record."""
    with open(path, "rb") as f:
        data = np.frombuffer(f.read(HEADER_SIZE), np.uint8)
    return _read_header(path, data)


def region_label(path):
    """A surface file's name without .reh and its triangle count, read from
    the 8 bytes of its counts: "surface-3 (1,204 triangles)"; the name
    alone where the file is too short to tell."""
    name = os.path.splitext(os.path.basename(path))[0]
    try:
        with open(path, "rb") as f:
            f.seek(HEADER_SIZE)
            counts = f.read(SURFACE_COUNTS_SIZE)
    except OSError:
        return name
    if len(counts) < SURFACE_COUNTS_SIZE:
        return name
    t = struct.unpack("<II", counts)[1]
    return f"{name} ({t:,} triangle{'' if t == 1 else 's'})"


def region_name(label):
    """The region a label of the Regions list names: "surface-3" of
    "surface-3 (1,204 triangles)"."""
    return label.split(" (", 1)[0]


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
    from vtkmodules.vtkCommonCore import (VTK_ID_TYPE, vtkDataArraySelection, vtkIdTypeArray,
                                          vtkOutputWindow, vtkPoints)
    from vtkmodules.vtkCommonDataModel import (VTK_TETRA, vtkCellArray, vtkCompositeDataSet,
                                               vtkDataObject, vtkDataSetAttributes,
                                               vtkMultiBlockDataSet, vtkPolyData,
                                               vtkUnstructuredGrid)
    from vtkmodules.vtkCommonExecutionModel import vtkAlgorithm, vtkStreamingDemandDrivenPipeline

    try:
        from vtkmodules.vtkParallelCore import vtkCommunicator, vtkMultiProcessController
    except ImportError:
        vtkMultiProcessController = None

    _HUGE_PAGE = 2 << 20
    _madvise = None
    if hasattr(mmap, "MADV_HUGEPAGE"):
        try:
            _madvise = ctypes.CDLL(None, use_errno=True).madvise
            _madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
        except (OSError, AttributeError):
            _madvise = None

    def _ask_for_huge_pages(values):
        """Asks Linux to back a large array with huge pages before it is first
        written: the first touch of fresh memory costs the system per page, and
        a 2 MiB page takes one fault where 4 KiB pages take 512. Where the
        system does not take the advice, nothing changes."""
        if _madvise is None or values.nbytes < 2 * _HUGE_PAGE:
            return
        start = values.ctypes.data
        first = -(-start // _HUGE_PAGE) * _HUGE_PAGE
        last = (start + values.nbytes) // _HUGE_PAGE * _HUGE_PAGE
        _madvise(first, last - first, mmap.MADV_HUGEPAGE)

    class _VtkArrays:
        """Makes each array that the reading fills as a VTK array and hands
        out its memory as numpy, so that the values are copied once, from the
        file into the array that the dataset keeps."""

        def __init__(self):
            self._made = {}

        def __call__(self, shape, dtype):
            # 64-bit integers as vtkIdType: what cell arrays and global ids take.
            kind = VTK_ID_TYPE if np.dtype(dtype) == np.int64 else numpy_support.get_vtk_array_type(dtype)
            array = numpy_support.create_vtk_array(kind)
            array.SetNumberOfComponents(shape[1] if len(shape) > 1 else 1)
            array.SetNumberOfTuples(shape[0])
            values = self._view(array, shape)
            _ask_for_huge_pages(values)
            return values

        def _view(self, array, shape):
            values = numpy_support.vtk_to_numpy(array).reshape(shape)
            self._made[id(values)] = (array, values)
            return values

        def shrink(self, values, count):
            array = self._made.pop(id(values))[0]
            array.SetNumberOfTuples(count)
            return self._view(array, (count,) + values.shape[1:])

        def vtk(self, values, name=None):
            array = self._made[id(values)][0]
            if name is not None:
                array.SetName(name)
            return array

    def _cell_array(arrays, corners):
        count, per_cell = corners.shape
        offsets = arrays((count + 1,), corners.dtype)
        # A chunk at a time: a whole temporary would cost as much fresh memory again.
        for a in range(0, count + 1, _CHUNK):
            b = min(a + _CHUNK, count + 1)
            offsets[a:b] = np.arange(per_cell * a, per_cell * b, per_cell, dtype=corners.dtype)
        # The corners were filled as one tuple a cell; the cell array reads
        # the same values as one flat list.
        connectivity = arrays.vtk(corners)
        connectivity.SetNumberOfComponents(1)
        connectivity.SetNumberOfTuples(count * per_cell)
        cells = vtkCellArray()
        cells.SetData(arrays.vtk(offsets), connectivity)
        return cells

    def _fill_common(dataset, content, points, fields, arrays):
        vtk_points = vtkPoints()
        vtk_points.SetData(arrays.vtk(points))
        dataset.SetPoints(vtk_points)
        point_data = dataset.GetPointData()
        for name, values in fields.items():
            if values is not None:
                point_data.AddArray(arrays.vtk(values, name))
        if fields.get("Density") is not None:
            point_data.SetActiveScalars("Density")
        if fields.get("Momentum") is not None:
            point_data.SetActiveVectors("Momentum")
        for name, values in (("HeaderMinimum", content.minimum), ("HeaderMaximum", content.maximum)):
            _add_field_array(dataset, name, values.reshape(1, 9), VERTEX_FIELDS)

    def _add_field_array(dataset, name, values, component_names=()):
        array = numpy_support.numpy_to_vtk(values, deep=True)
        array.SetName(name)
        for c, component in enumerate(component_names):
            array.SetComponentName(c, component)
        dataset.GetFieldData().AddArray(array)

    def surface_dataset(path, fields=POINT_FIELDS):
        arrays = _VtkArrays()
        surface = read_surface(path, arrays, fields)
        polydata = vtkPolyData()
        f = surface.fields
        _fill_common(polydata, surface, f.points,
                     {"Density": f.density, "Energy": f.energy, "Momentum": f.momentum,
                      "MomentumMagnitude": f.magnitude}, arrays)
        polydata.SetPolys(_cell_array(arrays, surface.triangles))
        # Kept as stored, not as the active normals: they point to the side
        # from which the corners run clockwise, against VTK's winding.
        polydata.GetCellData().AddArray(arrays.vtk(surface.normals, "Normal"))
        number = surface_id(path)
        if number is not None:
            _add_field_array(polydata, "SurfaceId", np.array([number], np.int64))
        return polydata

    def volume_dataset(path, piece=0, pieces=1, keep_repeats=False, fields=POINT_FIELDS):
        """One piece of the volume: each tetrahedron once, or with its later
        listings as duplicate ghost cells; GlobalPointIds gives each point's
        index in the file, so that ghost and redistribution filters can join
        the pieces."""
        arrays = _VtkArrays()
        volume = read_volume_piece(path, piece, pieces, keep_repeats, fields, arrays, arrays.shrink)
        grid = vtkUnstructuredGrid()
        _fill_common(grid, volume, volume.points, volume.fields, arrays)
        grid.SetCells(VTK_TETRA, _cell_array(arrays, volume.tetras))
        grid.GetCellData().AddArray(arrays.vtk(volume.blocks, "Block"))
        grid.GetPointData().SetGlobalIds(arrays.vtk(volume.point_ids, "GlobalPointIds"))
        if volume.repeats is not None:
            ghosts = numpy_support.numpy_to_vtk(
                volume.repeats.astype(np.uint8) * np.uint8(vtkDataSetAttributes.DUPLICATECELL), deep=True)
            ghosts.SetName(vtkDataSetAttributes.GhostArrayName())
            grid.GetCellData().AddArray(ghosts)
        return grid

    def case_dataset(volume_path, warn, regions, piece=0, pieces=1, keep_repeats=False,
                     fields=POINT_FIELDS):
        """The volume and the surfaces of its conversion named in regions, as
        one multiblock dataset. Surfaces whose header differs come from
        another conversion and are left out, each with a warning. Each piece
        holds its share of the volume; the surfaces are dealt out, the j-th to
        piece j mod pieces, and the other pieces hold an empty block for it."""
        blocks = []
        if "volume" in regions:
            blocks.append(("volume", volume_dataset(volume_path, piece, pieces, keep_repeats, fields)))
        header = read_header(volume_path)[0]
        chosen = [path for path in case_surface_files(volume_path)
                  if os.path.splitext(os.path.basename(path))[0] in regions]
        for j, path in enumerate(chosen):
            name = os.path.splitext(os.path.basename(path))[0]
            if read_header(path)[0] != header:
                if j % pieces == piece:
                    warn(f"{path}: left out: its header differs from that of {volume_path}, "
                         "so it comes from another conversion\n")
                continue
            blocks.append((name, surface_dataset(path, fields) if j % pieces == piece else vtkPolyData()))
        case = vtkMultiBlockDataSet()
        for i, (name, dataset) in enumerate(blocks):
            case.SetBlock(i, dataset)
            case.GetMetaData(i).Set(vtkCompositeDataSet.NAME(), name)
        return case

    _NO_FAULT = 2**62
    _FILE_SPAN = 2**50   # wider than any file's offsets

    def _fault_key(path, volume_path, offset):
        """Orders faults as one reader would meet them: the volume file first,
        then the surfaces in order of id, and within a file by offset."""
        number = surface_id(path) if path != volume_path else None
        return (0 if number is None else number + 1) * _FILE_SPAN + offset

    def _first_fault_here(key):
        """Whether this process reports the fault with this key: the one
        whose fault comes first in the files among all processes, and the
        lowest numbered of those that share it. Every process of a parallel
        run calls this with its own key (_NO_FAULT for none), so that all of
        them give an empty output together and only one error is shown."""
        controller = vtkMultiProcessController and vtkMultiProcessController.GetGlobalController()
        if controller is None or controller.GetNumberOfProcesses() < 2:
            return True, key

        def smallest(value):
            sent, received = vtkIdTypeArray(), vtkIdTypeArray()
            sent.InsertNextValue(value)
            controller.AllReduce(sent, received, vtkCommunicator.MIN_OP)
            return received.GetValue(0)

        first = smallest(key)
        if first == _NO_FAULT:
            return False, first
        rank = controller.GetLocalProcessId()
        return smallest(rank if key == first else _NO_FAULT) == rank, first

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
            self._keep_repeats = False
            self._regions = vtkDataArraySelection()
            self._fields = vtkDataArraySelection()
            for name in POINT_FIELDS:
                self._fields.AddArray(name)
            for selection in (self._regions, self._fields):
                selection.AddObserver("ModifiedEvent", lambda *_: self.Modified())

        @smproperty.stringvector(name="FileName")
        @smdomain.filelist()
        @smhint.filechooser(extensions="reh", file_description="fgrid2reh output files")
        def SetFileName(self, path):
            if path != self._path:
                self._path = path
                self._list_regions()
                self.Modified()

        def _list_regions(self):
            """volume and every surface-<id> beside it with its triangle count,
            before anything is read."""
            self._regions.RemoveAllArrays()
            if self._path and kind_of(self._path) == "volume":
                self._regions.AddArray("volume")
                for path in case_surface_files(self._path):
                    self._regions.AddArray(region_label(path))

        @smproperty.xml("""
            <IntVectorProperty name="ReadSurfaceFiles" label="Read Surface Files"
                               command="SetReadSurfaceFiles" number_of_elements="1"
                               default_values="1">
              <BooleanDomain name="bool"/>
              <Documentation>Opening volume.reh, read the surface-&lt;id&gt;.reh files of its
              directory chosen under Regions as well and give the case as one multiblock
              dataset. Off: the volume alone, as an unstructured grid.</Documentation>
            </IntVectorProperty>""")
        def SetReadSurfaceFiles(self, value):
            if bool(value) != self._read_surfaces:
                self._read_surfaces = bool(value)
                self.Modified()

        @smproperty.xml("""
            <IntVectorProperty name="KeepRepeatedTetrahedra" label="Keep Repeated Tetrahedra"
                               command="SetKeepRepeatedTetrahedra" number_of_elements="1"
                               default_values="0" panel_visibility="advanced">
              <BooleanDomain name="bool"/>
              <Documentation>A tetrahedron listed in several cell blocks is shown once, at
              its first listing. On: one cell per listing, the later ones marked as duplicate
              ghost cells (vtkGhostType), which filters still count once.</Documentation>
            </IntVectorProperty>""")
        def SetKeepRepeatedTetrahedra(self, value):
            if bool(value) != self._keep_repeats:
                self._keep_repeats = bool(value)
                self.Modified()

        @smproperty.dataarrayselection(name="Regions")
        def GetRegionSelection(self):
            return self._regions

        @smproperty.dataarrayselection(name="PointFields")
        def GetPointFieldSelection(self):
            return self._fields

        def _chosen(self, selection):
            # A region is chosen by its label or by its name alone, as scripts name it.
            return [region_name(selection.GetArrayName(i)) for i in range(selection.GetNumberOfArrays())
                    if selection.GetArraySetting(i)]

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

        def RequestInformation(self, request, inInfo, outInfo):
            # Each process reads its own piece of the volume.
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
            result, message, key = None, None, _NO_FAULT
            try:
                if isinstance(output, vtkPolyData):
                    # A surface file alone is read by the first piece.
                    result = surface_dataset(self._path, fields) if piece == 0 else vtkPolyData()
                elif isinstance(output, vtkMultiBlockDataSet):
                    result = case_dataset(self._path, vtkOutputWindow.GetInstance().DisplayWarningText,
                                          self._chosen(self._regions), piece, pieces,
                                          self._keep_repeats, fields)
                else:
                    result = volume_dataset(self._path, piece, pieces, self._keep_repeats, fields)
            except RehLayoutError as error:
                # One message, and an empty output: nothing of a broken file is shown.
                message, key = str(error), _fault_key(error.path, self._path, error.offset)
            except OSError as error:
                message = f"{error.filename or self._path}: cannot be read: {error}"
                key = _fault_key(error.filename or self._path, self._path, 0)
            except MemoryError:
                message, key = f"{self._path}: not enough memory to read it", _fault_key(self._path, self._path, 0)
            report, first = _first_fault_here(key) if pieces > 1 else (key != _NO_FAULT, key)
            if report and message is not None:
                vtkOutputWindow.GetInstance().DisplayErrorText(message + "\n")
            if first != _NO_FAULT:
                return 1
            output.ShallowCopy(result)
            return 1
