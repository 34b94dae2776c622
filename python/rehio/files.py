"""Whole-file readers of surface-<id>.reh and volume.reh, and what a case's
directory tells about its files."""

import os
import re
from dataclasses import dataclass
from typing import Dict, Optional

import numpy as np

from . import boxes as box_rule
from . import unlisted as unlisted_rule
from .layouts import (BLOCK_CAPACITY, BLOCK_COUNT_OFFSET, BLOCK_HEAD, BLOCK_HEAD_SIZE, FIELD_COLUMNS,
                      HEADER_SIZE, POINT_COUNT, POINT_FIELDS, SURFACE_COUNTS, SURFACE_VERTICES_START,
                      TETRA_SIZE, TRIANGLE, TRIANGLE_SIZE, VERTEX_SIZE, VOLUME_VERTICES_START,
                      RehLayoutError, cut_short, parse_header)
from .positioned import as_bytes

# A surface file's name as fgrid2reh writes it: the id in decimal without
# sign or leading zero (only surface-0.reh starts with 0), at most 2147483647.
_SURFACE_NAME = re.compile(r"surface-(0|[1-9][0-9]{0,9})\.reh")
_INT32_LIMIT = 2**31 - 1
# Records handled at a time where a whole temporary would otherwise be made.
CHUNK = 1 << 14


@dataclass
class RehSurface:
    path: str
    header: bytes              # the 148 header bytes, the same in every file of a conversion
    minimum: np.ndarray        # (9,) the header's minimum record
    maximum: np.ndarray        # (9,) its maximum record
    points: np.ndarray         # (V, 3) X, Y, Z
    fields: Dict[str, np.ndarray]  # point field -> (V,) or (V, 3), the fields asked for
    triangles: np.ndarray      # (T, 3) local indices, int32 or int64
    normals: np.ndarray        # (T, 3) as stored


@dataclass
class RehVolume:
    path: str
    header: bytes
    minimum: np.ndarray
    maximum: np.ndarray
    points: np.ndarray         # (N, 3) every point of the file
    fields: Dict[str, np.ndarray]
    tetras: np.ndarray         # (C, 4) point indices, int32 or int64: each tetrahedron once, or every listing
    blocks: np.ndarray         # (C,) int32, the cell block that lists each one
    repeats: Optional[np.ndarray]  # (C,) bool, a later listing; None when repeats are left out
    boxes: np.ndarray          # (B, 6) min x, max x, min y, max y, min z, max z of each cell block
    block_sizes: np.ndarray    # (B,) K of each cell block
    records: int               # the tetrahedron records, repeats included
    unlisted: Optional[int]    # the grid's tetrahedra listed in no block; None without city.fgrid beside


@dataclass
class BlockHeads:
    """The cell block heads of a volume file, walked without its records."""
    boxes: np.ndarray          # (B, 6)
    sizes: np.ndarray          # (B,) int64, K of each block
    starts: np.ndarray         # (B,) int64, the byte of each block's first tetrahedron record
    fault: Optional[Exception]  # the framing fault that ends the walk early


def surface_id(path):
    """The id in a surface-<id>.reh name, or None for any other name."""
    match = _SURFACE_NAME.fullmatch(os.path.basename(str(path)))
    if match is None or int(match.group(1)) > _INT32_LIMIT:
        return None
    return int(match.group(1))


def _surface_counts(path):
    """V and T of a file read as a surface, its size; None where too short."""
    with open(path, "rb") as f:
        f.seek(HEADER_SIZE)
        counts = f.read(SURFACE_COUNTS.itemsize)
        size = os.fstat(f.fileno()).st_size
    if len(counts) < SURFACE_COUNTS.itemsize:
        return None
    record = np.frombuffer(counts, SURFACE_COUNTS)[0]
    return int(record["V"]), int(record["T"]), size


def kind_of(path):
    """'volume' or 'surface': by the name, else by whether the surface layout's
    counts frame the file exactly (the volume layout takes the rest)."""
    name = os.path.basename(str(path))
    if name == "volume.reh":
        return "volume"
    if surface_id(path) is not None:
        return "surface"
    try:
        counts = _surface_counts(path)
    except OSError:
        return "volume"
    if counts is not None:
        v, t, size = counts
        if size == SURFACE_VERTICES_START + VERTEX_SIZE * v + TRIANGLE_SIZE * t:
            return "surface"
    return "volume"


def read_reh(path, **options):
    """A surface or volume file, told apart as kind_of tells them."""
    return read_surface(path, **options) if kind_of(path) == "surface" else read_volume(path, **options)


def read_header(path):
    """The header of a file alone: its 148 bytes, its minimum and maximum record."""
    with open(path, "rb") as f:
        data = f.read(HEADER_SIZE)
        size = os.fstat(f.fileno()).st_size
    return parse_header(path, data, size)


def region_of(path):
    """The region that a file is in the Regions of a case: its name without .reh."""
    return os.path.splitext(os.path.basename(str(path)))[0]


def region_label(path):
    """A surface file's name without .reh and its triangle count, from the 8
    bytes of its counts: "surface-3 (1,204 triangles)"; the name alone where
    the file is too short to tell."""
    name = region_of(path)
    try:
        counts = _surface_counts(path)
    except OSError:
        return name
    if counts is None:
        return name
    t = counts[1]
    return f"{name} ({t:,} triangle{'' if t == 1 else 's'})"


def region_name(label):
    """The region that a label names: "surface-3" of "surface-3 (1,204 triangles)"."""
    return label.split(" (", 1)[0]


def case_surface_files(volume_path):
    """The surface-<id>.reh files beside a volume file, in order of id."""
    directory = os.path.dirname(str(volume_path)) or "."
    found = [(surface_id(name), name) for name in os.listdir(directory) if surface_id(name) is not None]
    return [os.path.join(directory, name) for _, name in sorted(found)]


NO_FAULT = 2**62
_FILE_SPAN = 2**50   # wider than any file's offsets


def fault_order(path, volume_path, offset):
    """A number that orders faults as one reader of a whole case meets them:
    the volume file first, then the surfaces in order of id, within a file by
    offset. Below NO_FAULT."""
    same = os.path.abspath(str(path)) == os.path.abspath(str(volume_path))
    number = None if same else surface_id(path)
    return (0 if number is None else number + 1) * _FILE_SPAN + offset


def case_regions(path):
    """The regions of a file, before anything is read: "volume" and each
    surface file beside a volume file with its triangle count; none for a surface file."""
    if kind_of(path) != "volume":
        return []
    return ["volume"] + [region_label(p) for p in case_surface_files(path)]


def case_surfaces(volume_path, regions):
    """(name, path, same) for each surface file beside a volume file that
    regions names, in order of id: same tells whether its header is the
    volume's, as in every file of one conversion."""
    header = read_header(volume_path)[0]
    return [(region_of(p), p, read_header(p)[0] == header) for p in case_surface_files(volume_path)
            if region_of(p) in regions]


def map_file(path):
    """The file's bytes as a read-only uint8 array, memory-mapped where there is
    anything to map. Views of it keep the mapping; it closes with the last one."""
    if os.path.getsize(path) == 0:
        return np.zeros(0, np.uint8)
    return np.memmap(path, dtype=np.uint8, mode="r").view(np.ndarray)


def index_type(largest_index, index_count):
    """32-bit indices where every index and every cell offset fits, as VTK's
    cell arrays take either width without a copy."""
    return np.int32 if largest_index <= _INT32_LIMIT and index_count <= _INT32_LIMIT else np.int64


def point_arrays(records, allocate, fields):
    """X, Y, Z and the fields asked for out of (n, 9) vertex records, each
    gathered once into a contiguous array of its own."""
    def column(first, last):
        count = len(records)
        values = allocate((count, last - first) if last - first > 1 else (count,), np.float64)
        values[...] = records[:, first:last].reshape(values.shape)
        return values

    return column(0, 3), {name: column(*FIELD_COLUMNS[name]) for name in POINT_FIELDS if name in fields}


def read_surface(path, allocate=np.empty, fields=POINT_FIELDS):
    """Reads a surface file; raises RehLayoutError where it breaks its layout
    and OSError where it cannot be read. allocate(shape, dtype) makes each
    array that is filled from the file."""
    path = str(path)
    data = map_file(path)
    size = len(data)
    header, minimum, maximum = parse_header(path, data, size)
    if size < SURFACE_VERTICES_START:
        raise cut_short(path, size, HEADER_SIZE, SURFACE_COUNTS.itemsize, "vertex and triangle counts")
    counts = data[HEADER_SIZE:SURFACE_VERTICES_START].view(SURFACE_COUNTS)[0]
    v, t = int(counts["V"]), int(counts["T"])
    triangles_start = SURFACE_VERTICES_START + VERTEX_SIZE * v
    end = triangles_start + TRIANGLE_SIZE * t
    framing = f"V = {v} and T = {t} frame {end} bytes, the file has {size}"
    if size < triangles_start:
        k = (size - SURFACE_VERTICES_START) // VERTEX_SIZE
        raise cut_short(path, size, SURFACE_VERTICES_START + VERTEX_SIZE * k, VERTEX_SIZE, f"vertex record {k}",
                        framing)
    if size < end:
        j = (size - triangles_start) // TRIANGLE_SIZE
        raise cut_short(path, size, triangles_start + TRIANGLE_SIZE * j, TRIANGLE_SIZE, f"triangle record {j}",
                        framing)
    if size > end:
        raise RehLayoutError(path, end, "end of the triangle records",
                             f"{size - end} bytes follow the last record ({framing})")

    records = data[triangles_start:end].view(TRIANGLE)
    corners = records["Pids"]
    if t and corners.max() >= v:
        j, c = np.argwhere(corners >= v)[0]
        raise RehLayoutError(path, triangles_start + TRIANGLE_SIZE * int(j) + 4 * int(c), f"triangle record {j}",
                             f"local index {corners[j, c]} of corner {c} is not below the vertex count V = {v}")
    triangles = allocate((t, 3), index_type(v, 3 * t))
    triangles[...] = corners
    normals = allocate((t, 3), np.float64)
    normals[...] = records["Normal"]
    points, values = point_arrays(data[SURFACE_VERTICES_START:triangles_start].view("<f8").reshape(v, 9),
                                  allocate, fields)
    return RehSurface(path=path, header=header, minimum=minimum, maximum=maximum, points=points, fields=values,
                      triangles=triangles, normals=normals)


def volume_start(path, size, read):
    """N and the byte where the cell blocks begin, once the header and the
    vertex records are known to fit (read(offset, count) gives bytes)."""
    if size < VOLUME_VERTICES_START:
        raise cut_short(path, size, HEADER_SIZE, POINT_COUNT.itemsize, "point count")
    n = int(np.frombuffer(read(HEADER_SIZE, POINT_COUNT.itemsize), POINT_COUNT)[0])
    blocks_start = VOLUME_VERTICES_START + VERTEX_SIZE * n
    if size < blocks_start:
        k = (size - VOLUME_VERTICES_START) // VERTEX_SIZE
        raise cut_short(path, size, VOLUME_VERTICES_START + VERTEX_SIZE * k, VERTEX_SIZE, f"vertex record {k}",
                        f"N = {n} frames the point records to byte {blocks_start}, the file has {size}")
    return n, blocks_start


def read_block_heads(path, size, blocks_start, read):
    """Walks the block list by its heads alone. A block that breaks the
    framing ends the walk; its fault is kept rather than raised, as a fault in
    the records of an earlier block comes first in the file. Sizes are
    compared by subtraction so that a corrupt K cannot overflow."""
    boxes, sizes, starts = [], [], []
    fault = None
    at = blocks_start
    while at < size:
        block = len(sizes)
        if size - at < BLOCK_HEAD_SIZE:
            fault = cut_short(path, size, at, BLOCK_HEAD_SIZE, f"cell block {block}",
                              f"a cell block needs {BLOCK_HEAD_SIZE} bytes before its tetrahedron records")
            break
        head = np.frombuffer(read(at, BLOCK_HEAD_SIZE), BLOCK_HEAD)[0]
        k = int(head["K"])
        if k > BLOCK_CAPACITY:
            fault = RehLayoutError(path, at + BLOCK_COUNT_OFFSET, f"cell block {block}",
                                   f"K = {k} tetrahedra is more than a cell block holds ({BLOCK_CAPACITY})")
            break
        tetras_start = at + BLOCK_HEAD_SIZE
        block_end = tetras_start + TETRA_SIZE * k
        if size < block_end:
            j = (size - tetras_start) // TETRA_SIZE
            fault = cut_short(path, size, tetras_start + TETRA_SIZE * j, TETRA_SIZE,
                              f"cell block {block}, tetrahedron record {j}",
                              f"K = {k} at byte {at + BLOCK_COUNT_OFFSET} frames this cell block to "
                              f"byte {block_end}, the file has {size}")
            break
        boxes.append(head["Bounds"])
        sizes.append(k)
        starts.append(tetras_start)
        at = block_end
    return BlockHeads(boxes=np.array(boxes, dtype=np.float64).reshape(len(sizes), 6),
                      sizes=np.array(sizes, dtype=np.int64), starts=np.array(starts, dtype=np.int64), fault=fault)


def check_corners(path, corners, n, block, first_record, records_start):
    """Every point index of these records (flat, from record first_record of
    the block at records_start) is below N."""
    if len(corners) and corners.max() >= n:
        i = int(np.argmax(corners >= n))
        record = first_record + i // 4
        raise RehLayoutError(path, records_start + TETRA_SIZE * record + 4 * (i % 4),
                             f"cell block {block}, tetrahedron record {record}",
                             f"point index {corners[i]} of corner {i % 4} is not below the point count N = {n}")


def read_volume(path, keep_repeats=False, allocate=np.empty, fields=POINT_FIELDS):
    """Reads a volume file: every point, and each tetrahedron once, at its
    first listing in the file; with keep_repeats, every tetrahedron record, the
    later listings marked in repeats. Raises RehLayoutError where the file
    breaks its layout and OSError where it cannot be read. allocate(shape,
    dtype) makes each array that is filled from the file."""
    path = str(path)
    data = map_file(path)
    size = len(data)
    header, minimum, maximum = parse_header(path, data, size)
    read = as_bytes(data)
    n, blocks_start = volume_start(path, size, read)
    heads = read_block_heads(path, size, blocks_start, read)
    listed = []
    for block, (start, k) in enumerate(zip(heads.starts, heads.sizes)):
        corners = data[start:start + TETRA_SIZE * k].view("<u4")
        check_corners(path, corners, n, block, 0, start)
        listed.append(corners.reshape(k, 4))
    if heads.fault is not None:
        raise heads.fault

    vertices = data[VOLUME_VERTICES_START:blocks_start].view("<f8").reshape(n, 9)
    groups = box_rule.box_groups(heads.boxes)
    owners = box_rule.point_owners(vertices[:, :3], heads.boxes, box_rule.box_tree(heads.boxes, groups))
    records = int(heads.sizes.sum())
    repeated = np.zeros(records, dtype=bool)
    at = 0
    for block, corners in enumerate(listed):
        for a in range(0, len(corners), CHUNK):
            chunk = corners[a:a + CHUNK]
            repeated[at:at + len(chunk)] = box_rule.first_corner(owners, chunk) < groups[block]
            at += len(chunk)
    del owners
    count = records if keep_repeats else records - int(np.count_nonzero(repeated))
    tetras = allocate((count, 4), index_type(n, 4 * count))
    blocks = allocate((count,), np.int32)
    at = kept = 0
    for block, corners in enumerate(listed):
        chosen = corners if keep_repeats else corners[~repeated[at:at + len(corners)]]
        tetras[kept:kept + len(chosen)] = chosen
        blocks[kept:kept + len(chosen)] = block
        kept += len(chosen)
        at += len(corners)
    points, values = point_arrays(vertices, allocate, fields)
    distinct = records - int(np.count_nonzero(repeated))
    return RehVolume(path=path, header=header, minimum=minimum, maximum=maximum, points=points, fields=values,
                     tetras=tetras, blocks=blocks, repeats=repeated if keep_repeats else None, boxes=heads.boxes,
                     block_sizes=heads.sizes, records=records,
                     unlisted=unlisted_rule.unlisted_tetrahedra(path, n, distinct))
