"""Whole-file readers of surface-<id>.reh and volume.reh, and what a case's
directory tells about its files."""

import os
import re
import stat
import warnings
from dataclasses import dataclass
from typing import Dict, Optional

import numpy as np

from . import boxes as box_rule
from . import unlisted as unlisted_rule
from .block_list import BlockHeads, record_chunks, walk_block_heads
from .layouts import (FIELD_COLUMNS, HEADER_SIZE, POINT_COUNT, POINT_FIELDS, SURFACE_COUNTS,
                      SURFACE_VERTICES_START, TETRA_SIZE, TRIANGLE, TRIANGLE_SIZE, VERTEX_SIZE,
                      VOLUME_VERTICES_START, RehLayoutError, cut_short, parse_header)
from .positioned import CHANGED, PositionedFile, RehFileError
from .tiling import Tiling, check_tiling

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
    added: int = 0             # of them, those added from the grid (complete=True), the last rows, block -1
    incomplete: Optional[str] = None  # with complete=True, why none were added


def surface_id(path):
    """The id in a surface-<id>.reh name, or None for any other name."""
    match = _SURFACE_NAME.fullmatch(os.path.basename(str(path)))
    if match is None or int(match.group(1)) > _INT32_LIMIT:
        return None
    return int(match.group(1))


def _surface_counts(path):
    """V and T of a file read as a surface, its size; None where too short."""
    with PositionedFile(path) as source:
        counts = source.read(HEADER_SIZE, SURFACE_COUNTS.itemsize)
        size = source.size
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
    with PositionedFile(path) as source:
        return parse_header(str(path), source.read(0, HEADER_SIZE), source.size)


def region_of(path):
    """The region that a file is in the Regions of a case: its name without .reh."""
    return os.path.splitext(os.path.basename(str(path)))[0]


def triangle_count(path):
    """T of a surface file: 0 without opening it where it is a regular file of
    156 bytes, the size of a file without triangles (V = T = 0), else from
    the 8 bytes of its counts; None where the file cannot tell (no regular
    file, too short, unreadable). A case whose ids run to thousands with few
    used is listed without opening thousands of files."""
    try:
        status = os.stat(path)
    except OSError:
        return None
    if not stat.S_ISREG(status.st_mode):
        return None
    if status.st_size == SURFACE_VERTICES_START:
        return 0
    try:
        counts = _surface_counts(path)
    except OSError:
        return None
    return None if counts is None else counts[1]


def region_label(path, count=None):
    """A surface file's name without .reh and its triangle count (count, or
    read as triangle_count reads it): "surface-3 (1,204 triangles)"; the name
    alone where the file cannot tell."""
    name = region_of(path)
    t = triangle_count(path) if count is None else count
    if t is None:
        return name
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


def case_listing(path):
    """The regions of a file, before anything is read, and the surface files
    left out of them: "volume" and each surface file beside a volume file
    with its triangle count, in order of id, but those without triangles,
    which are given apart; nothing for a surface file. An entry that cannot
    tell its count (a FIFO, a directory, a note at its name) is listed by its
    name, so that reading it says what is wrong."""
    if kind_of(path) != "volume":
        return [], []
    regions, empty = ["volume"], []
    for surface in case_surface_files(path):
        count = triangle_count(surface)
        if count == 0:
            empty.append(surface)
        else:
            regions.append(region_label(surface, count))
    return regions, empty


def case_regions(path):
    """The regions of case_listing: "volume" and the surface files with
    triangles, each with its triangle count."""
    return case_listing(path)[0]


def case_surfaces(volume_path, regions):
    """(name, path, same, error) for each surface file beside a volume file
    that regions names, in order of id: same tells whether its header is the
    volume's, as in every file of one conversion; error is what kept its
    header from being read (a directory or a FIFO at its name, a note that
    is no surface file), None where it was read."""
    header = read_header(volume_path)[0]
    found = []
    for path in case_surface_files(volume_path):
        if region_of(path) not in regions:
            continue
        try:
            found.append((region_of(path), path, read_header(path)[0] == header, None))
        except (OSError, RehLayoutError) as error:
            found.append((region_of(path), path, False, error))
    return found


def index_type(largest_index, index_count):
    """32-bit indices where every index and every cell offset fits, as VTK's
    cell arrays take either width without a copy."""
    return np.int32 if largest_index <= _INT32_LIMIT and index_count <= _INT32_LIMIT else np.int64


def point_arrays(count, allocate, fields):
    """The arrays of X, Y, Z and of the fields asked for, for count points,
    and the columns of the vertex record that fill each: [(array, first, last)]."""
    points = allocate((count, 3), np.float64)
    values = {name: allocate((count, 3) if name == "Momentum" else (count,), np.float64)
              for name in POINT_FIELDS if name in fields}
    return points, values, [(points, 0, 3)] + [(array, *FIELD_COLUMNS[name]) for name, array in values.items()]


def read_vertex_records(source, start, count, columns):
    """Fills columns [(array, first, last)] from count vertex records from
    byte start on, a chunk of records at a time through one buffer."""
    buffer = np.empty((CHUNK, 9), np.float64)
    for a in range(0, count, CHUNK):
        records = buffer[:min(CHUNK, count - a)]
        source.read_into(records, start + VERTEX_SIZE * a)
        for values, first, last in columns:
            values[a:a + len(records)] = records[:, first:last].reshape(values[a:a + len(records)].shape)


def unchanged_or_raise(source, error):
    """A fault of a file that changed while it was read is no fault of the
    file, and bytes of two versions may give any error at all: say that it
    changed instead."""
    if source.changed():
        raise RehFileError(source.path, CHANGED) from error
    raise error


def read_surface(path, allocate=np.empty, fields=POINT_FIELDS):
    """Reads a surface file; raises RehLayoutError where it breaks its layout
    and OSError (RehFileError where it is no regular file or changed while it
    was read) where it cannot be read. allocate(shape, dtype) makes each
    array that is filled from the file."""
    path = str(path)
    with PositionedFile(path) as source:
        try:
            content = _read_surface(path, source, allocate, fields)
        except Exception as error:  # whatever bytes of two versions give
            unchanged_or_raise(source, error)
        source.check_unchanged()
    return content


def _read_surface(path, source, allocate, fields):
    size = source.size
    header, minimum, maximum = parse_header(path, source.read(0, HEADER_SIZE), size)
    if size < SURFACE_VERTICES_START:
        raise cut_short(path, size, HEADER_SIZE, SURFACE_COUNTS.itemsize, "vertex and triangle counts")
    counts = np.frombuffer(source.read(HEADER_SIZE, SURFACE_COUNTS.itemsize), SURFACE_COUNTS)[0]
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

    triangles = allocate((t, 3), index_type(v, 3 * t))
    normals = allocate((t, 3), np.float64)
    buffer = np.empty(CHUNK, TRIANGLE)
    for a in range(0, t, CHUNK):
        records = buffer[:min(CHUNK, t - a)]
        source.read_into(records, triangles_start + TRIANGLE_SIZE * a)
        corners = records["Pids"]
        if len(corners) and corners.max() >= v:
            j, c = (int(i) for i in np.argwhere(corners >= v)[0])
            raise RehLayoutError(path, triangles_start + TRIANGLE_SIZE * (a + j) + 4 * c,
                                 f"triangle record {a + j}",
                                 f"local index {corners[j, c]} of corner {c} is not below the vertex count V = {v}")
        triangles[a:a + len(records)] = corners
        normals[a:a + len(records)] = records["Normal"]
    points, values, columns = point_arrays(v, allocate, fields)
    read_vertex_records(source, SURFACE_VERTICES_START, v, columns)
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


@dataclass
class VolumeLayout:
    """What a volume file's header and block heads tell, before its records
    are read."""
    header: bytes
    minimum: np.ndarray
    maximum: np.ndarray
    n: int
    heads: BlockHeads
    tiling: Tiling
    # The first fault of the heads (a box that the bisection does not give,
    # or the framing), and the blocks before it, whose records come first in
    # the file and are checked before it is raised.
    fault: Optional[Exception]
    blocks_before_fault: int


def read_volume_layout(path, source):
    """The header, N, the block heads and their boxes against the bisection
    of the domain; raises RehLayoutError for a fault of the header or the
    point records' framing."""
    size = source.size
    header, minimum, maximum = parse_header(path, source.read(0, HEADER_SIZE), size)
    n, blocks_start = volume_start(path, size, source.read)
    heads = walk_block_heads(path, source, blocks_start)
    tiling = check_tiling(path, heads.boxes, heads.sizes, heads.starts, minimum, maximum, size,
                          complete=heads.fault is None)
    if tiling.fault is not None:
        fault, before = tiling.fault, tiling.fault_block
    else:
        fault, before = heads.fault, len(heads.sizes)
    return VolumeLayout(header=header, minimum=minimum, maximum=maximum, n=n, heads=heads, tiling=tiling,
                        fault=fault, blocks_before_fault=before)


def check_corners(path, heads, n, blocks, within, records):
    """Every point index of these records (with the block of each and its
    number there) is below N."""
    if len(records) and records.max() >= n:
        i = int(np.argmax(np.any(records >= n, axis=1)))
        c = int(np.argmax(records[i] >= n))
        block, record = int(blocks[i]), int(within[i])
        raise RehLayoutError(path, int(heads.starts[block]) + TETRA_SIZE * record + 4 * c,
                             f"cell block {block}, tetrahedron record {record}",
                             f"point index {records[i, c]} of corner {c} is not below the point count N = {n}")


def read_volume(path, keep_repeats=False, allocate=np.empty, fields=POINT_FIELDS, complete=False):
    """Reads a volume file: every point, and each tetrahedron once, at its
    first listing in the file; with keep_repeats, every tetrahedron record, the
    later listings marked in repeats. With complete, the tetrahedra of the
    grid that no cell block lists are added after them, from city.fgrid
    beside the file, in block -1, where that grid is the file's own (its
    point count and coordinates are the file's, bit for bit); otherwise a
    RuntimeWarning says why and nothing is added (incomplete tells it too).
    Raises RehLayoutError where the file breaks its layout and OSError
    (RehFileError where it is no regular file or changed while it was read)
    where it cannot be read. allocate(shape, dtype) makes each array that is
    filled from the file."""
    path = str(path)
    with PositionedFile(path) as source:
        try:
            content = _read_volume(path, source, keep_repeats, allocate, fields, complete)
        except Exception as error:  # whatever bytes of two versions give
            unchanged_or_raise(source, error)
        source.check_unchanged()
    if content.incomplete is not None:
        warnings.warn(content.incomplete, RuntimeWarning, stacklevel=2)
    return content


def grid_additions(path, n, inside, coordinates, piece=0, pieces=1, progress=None):
    """The grid's tetrahedra that no block lists (see unlisted.grid_unlisted)
    and the grid's tetrahedron count, or an empty list and why not."""
    try:
        extra, count = unlisted_rule.grid_unlisted(path, n, inside, coordinates, piece, pieces, progress)
        return extra, count, None
    except unlisted_rule.GridMismatch as mismatch:
        return np.empty((0, 4), np.int64), None, str(mismatch)


def _read_volume(path, source, keep_repeats, allocate, fields, complete):
    layout = read_volume_layout(path, source)
    n, heads = layout.n, layout.heads
    if layout.fault is not None:
        checked = int(heads.sizes[:layout.blocks_before_fault].sum())
        for blocks, within, chunk in record_chunks(source, heads, 0, checked):
            check_corners(path, heads, n, blocks, within, chunk)
        raise layout.fault

    points, values, columns = point_arrays(n, allocate, fields)
    read_vertex_records(source, VOLUME_VERTICES_START, n, columns)
    bisection = layout.tiling.bisection
    owners = box_rule.point_owners(points, bisection)
    extra, grid_count, incomplete = np.empty((0, 4), np.int64), None, None
    if complete:
        extra, grid_count, incomplete = grid_additions(path, n, owners != box_rule.NO_BOX,
                                                       lambda axis, a, c: points[a:a + c, axis])
    added = len(extra)
    records = int(heads.sizes.sum())
    repeated = np.zeros(records, dtype=bool)
    if keep_repeats:
        tetras = allocate((records + added, 4), index_type(n, 4 * (records + added)))
        blocks = allocate((records + added,), np.int32)
    at = 0
    for chunk_blocks, within, chunk in record_chunks(source, heads, 0, records):
        check_corners(path, heads, n, chunk_blocks, within, chunk)
        repeated[at:at + len(chunk)] = box_rule.first_corner(owners, chunk) < bisection.groups[chunk_blocks]
        if keep_repeats:
            tetras[at:at + len(chunk)] = chunk
            blocks[at:at + len(chunk)] = chunk_blocks
        at += len(chunk)
    del owners
    distinct = records - int(np.count_nonzero(repeated))
    if not keep_repeats:
        # A second pass takes each tetrahedron's first listing alone.
        tetras = allocate((distinct + added, 4), index_type(n, 4 * (distinct + added)))
        blocks = allocate((distinct + added,), np.int32)
        at = kept = 0
        for chunk_blocks, _, chunk in record_chunks(source, heads, 0, records):
            first = ~repeated[at:at + len(chunk)]
            taken = int(np.count_nonzero(first))
            tetras[kept:kept + taken] = chunk[first]
            blocks[kept:kept + taken] = chunk_blocks[first]
            kept += taken
            at += len(chunk)
    listed = len(tetras) - added
    if added and grid_count != distinct + added:
        # Another grid on the same points: its tetrahedra are not the file's.
        incomplete = (f"{unlisted_rule.grid_path(path)} holds {grid_count:,} tetrahedra, {path} lists "
                      f"{distinct:,} and leaves {added:,} of the grid's unlisted: the grid is another case's, "
                      f"so {unlisted_rule.NOT_ADDED}")
        tetras, blocks, added = tetras[:listed], blocks[:listed], 0
    elif added:
        tetras[listed:] = extra
        blocks[listed:] = -1
    if keep_repeats:
        repeated = np.concatenate([repeated, np.zeros(added, dtype=bool)]) if added else repeated
    return RehVolume(path=path, header=layout.header, minimum=layout.minimum, maximum=layout.maximum,
                     points=points, fields=values, tetras=tetras, blocks=blocks,
                     repeats=repeated if keep_repeats else None, boxes=heads.boxes, block_sizes=heads.sizes,
                     records=records, unlisted=unlisted_rule.unlisted_tetrahedra(path, n, distinct),
                     added=added, incomplete=incomplete)
