"""One piece of a volume file, for readers that share a file out among
processes: a contiguous run of its tetrahedron records, each tetrahedron once
(or every listing, the later ones marked), and only the vertex records that
the piece uses, renumbered. Every process reads the same sample of each block
and so cuts the file at the same records without reading it whole. All reads
go through PositionedFile."""

import warnings
from dataclasses import dataclass
from typing import Dict, Optional

import numpy as np

from . import boxes as box_rule
from .files import CHUNK as _CHUNK
from .block_list import record_chunks
from .files import (check_corners, grid_additions, index_type, point_arrays, read_vertex_records, read_volume_layout,
                    unchanged_or_raise)
from .layouts import POINT_FIELDS, VERTEX_SIZE, VOLUME_VERTICES_START
from .positioned import PositionedFile

# Records of each cell block read to estimate its share of first listings:
# _SAMPLE, fewer where many blocks share the budget of _SAMPLE_BUDGET, but
# at least _SAMPLE_LEAST.
_SAMPLE = 128
_SAMPLE_BUDGET = 1 << 14
_SAMPLE_LEAST = 16
# Vertex records this far apart or nearer are read together for the sample.
_SAMPLE_GAP = 32


@dataclass
class RehVolumePiece:
    path: str
    header: bytes
    minimum: np.ndarray
    maximum: np.ndarray
    points: np.ndarray      # (U, 3) X, Y, Z of the points the piece uses
    fields: Dict[str, np.ndarray]  # point field -> (U,) or (U, 3), the fields asked for
    point_ids: np.ndarray   # (U,) int64, each point's index in the file, ascending
    tetras: np.ndarray      # (C, 4) corners as indices into points
    blocks: np.ndarray      # (C,) int32, the cell block that lists each cell
    repeats: Optional[np.ndarray]  # (C,) bool, a later listing of a tetrahedron; None when repeats are left out
    records: int            # the tetrahedron records of the piece, repeats included
    distinct: int           # the first listings among them: the piece's share of the distinct tetrahedra
    point_count: int        # N, the points of the whole file
    added: int = 0          # the piece's share of the grid's unlisted tetrahedra (complete=True), last, block -1
    incomplete: Optional[str] = None  # with complete=True, why none were added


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


def first_listing_weights(source, n, heads, bisection):
    """The first listings of each block, estimated from a sample of records
    spread evenly over it (with the coordinates of their corners): K times
    the share of the sample that is no repeat. Every piece reads the same
    bytes and so cuts the file at the same records."""
    sizes = heads.sizes
    sample = min(_SAMPLE, max(_SAMPLE_LEAST, _SAMPLE_BUDGET // max(len(sizes), 1)))
    counts = np.minimum(sizes, sample)
    total = int(counts.sum())
    if not total:
        return sizes.astype(np.float64)
    blocks = np.repeat(np.arange(len(sizes)), counts)
    nth = np.arange(total) - np.repeat(np.cumsum(counts) - counts, counts)
    picks = (np.cumsum(sizes) - sizes)[blocks] + (nth * sizes[blocks]) // counts[blocks]
    corners = np.concatenate([chunk.astype(np.int64) for _, _, chunk in record_chunks(source, heads, 0, 0, picks)])
    # A corner beyond N is a fault for the piece that holds it to report.
    corners[corners >= n] = n
    ids, corners = np.unique(corners, return_inverse=True)
    ids = ids[ids < n]
    points = _sampled_points(source.read, ids)
    owners = np.append(box_rule.point_owners(points, bisection), np.int32(box_rule.NO_BOX))
    repeats = box_rule.first_corner(owners, corners.reshape(-1, 4)) < bisection.groups[blocks]
    sampled = np.bincount(blocks, minlength=len(sizes))
    repeated = np.bincount(blocks, weights=repeats, minlength=len(sizes))
    return sizes * (1 - repeated / np.maximum(sampled, 1))


def _points_inside(source, n, bisection):
    """Whether each of the file's points lies strictly inside a block's box,
    read a chunk of vertex records at a time."""
    inside = np.empty(n, dtype=bool)
    points = np.empty((_CHUNK, 3), np.float64)
    for a in range(0, n, _CHUNK):
        b = min(a + _CHUNK, n)
        read_vertex_records(source, VOLUME_VERTICES_START + VERTEX_SIZE * a, b - a, [(points[:b - a], 0, 3)])
        inside[a:b] = box_rule.point_owners(points[:b - a], bisection) != box_rule.NO_BOX
    return inside


def _coordinates(source, axis, first, count):
    """The axis coordinate of count vertex records from the first on."""
    values = np.empty(count, np.float64)
    read_vertex_records(source, VOLUME_VERTICES_START + VERTEX_SIZE * first, count, [(values, axis, axis + 1)])
    return values


def _read_vertex_rows(source, ids, columns):
    """Fills columns [(array, first, last)] with the vertex records ids
    (ascending), reading a window of the file at a time into one buffer."""
    buffer = np.empty((_CHUNK, 9), np.float64)
    at = 0
    while at < len(ids):
        first = int(ids[at])
        end = int(np.searchsorted(ids, first + _CHUNK, "left"))
        span = int(ids[end - 1]) - first + 1
        records = buffer[:span]
        source.read_into(records, VOLUME_VERTICES_START + VERTEX_SIZE * first)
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


class _Progress:
    """Tells progress(fraction) how far a read has come: steps by name, each
    weighing its share of the whole, done a part at a time."""

    def __init__(self, progress, weights):
        whole = sum(weights.values()) or 1
        self._progress, self._done = progress, 0.0
        self._shares = {step: weight / whole for step, weight in weights.items()}

    def step(self, name, fraction):
        if self._progress is not None:
            self._progress(min(1.0, self._done + self._shares[name] * fraction))

    def finish(self, name):
        self._done += self._shares[name]
        self.step(name, 0.0)


def _read_piece(path, source, piece, pieces, keep_repeats, fields, allocate, shrink, complete, progress=None):
    layout = read_volume_layout(path, source)
    n, heads, bisection = layout.n, layout.heads, layout.tiling.bisection
    # Cut by estimated first listings where the boxes tile the domain; a
    # broken file is cut by records, alike on every process.
    weights = first_listing_weights(source, n, heads, bisection) if pieces > 1 and bisection else None
    first, last = piece_records(heads.sizes, piece, pieces, weights)
    records = last - first
    # Shares by the bytes that each step reads: the records twice, the grid's
    # text (some 60 bytes a tetrahedron) where it is read, the points.
    text = 60 * int(heads.sizes.sum()) if complete else 0
    told = _Progress(progress, {"first": 16 * records, "grid": text, "second": 16 * records})

    # First pass: the points that the piece's records use, each record
    # checked; the records go through one small buffer. Records after the
    # first fault of the heads are not the piece's to judge.
    used = np.zeros(n, dtype=bool)
    checked = min(last, int(heads.sizes[:layout.blocks_before_fault].sum()))
    seen = 0
    for blocks, within, chunk in record_chunks(source, heads, first, max(first, checked)):
        check_corners(path, heads, n, blocks, within, chunk)
        used[chunk] = True
        seen += len(chunk)
        told.step("first", seen / max(records, 1))
    told.finish("first")
    if layout.fault is not None:
        raise layout.fault
    extra, incomplete = np.empty((0, 4), np.int64), None
    if complete:
        # The piece's share of the grid's unlisted tetrahedra, and the points they use.
        inside = _points_inside(source, n, bisection)
        extra, _, incomplete = grid_additions(path, n, inside, lambda axis, a, c: _coordinates(source, axis, a, c),
                                              piece, pieces, lambda fraction: told.step("grid", fraction))
        told.finish("grid")
        used[extra] = True
    added = len(extra)
    point_ids = _used_ids(used, allocate)
    del used
    count = len(point_ids)
    points, values, columns = point_arrays(count, allocate, fields)
    _read_vertex_rows(source, point_ids, columns)

    owners = box_rule.point_owners(points, bisection)
    index_of = None
    if count < n:
        index_of = np.zeros(n, dtype=index_type(n, 4 * records))
        for a in range(0, count, _CHUNK):
            b = min(a + _CHUNK, count)
            index_of[point_ids[a:b]] = np.arange(a, b, dtype=index_of.dtype)

    # Second pass: each record written once, where VTK keeps it, renumbered,
    # its repeats left out or marked.
    tetras = allocate((records + added, 4), index_type(n, 4 * (records + added)))
    blocks = allocate((records + added,), np.int32)
    repeats = np.zeros(records + added, dtype=bool) if keep_repeats else None
    kept = row = 0
    for chunk_blocks, _, chunk in record_chunks(source, heads, first, last):
        if index_of is not None:
            chunk = index_of[chunk]
        repeated = box_rule.first_corner(owners, chunk) < bisection.groups[chunk_blocks]
        if keep_repeats:
            repeats[row:row + len(repeated)] = repeated
            chosen, chosen_blocks = chunk, chunk_blocks
        else:
            chosen, chosen_blocks = chunk[~repeated], chunk_blocks[~repeated]
        tetras[kept:kept + len(chosen)] = chosen
        blocks[kept:kept + len(chosen)] = chosen_blocks
        kept += len(chosen)
        row += len(chunk)
        told.step("second", row / max(records, 1))
    if added:
        tetras[kept:kept + added] = extra if index_of is None else index_of[extra]
        blocks[kept:kept + added] = -1
        kept += added
    del owners, index_of
    distinct = records - int(np.count_nonzero(repeats)) if keep_repeats else kept - added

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
    return RehVolumePiece(path=path, header=layout.header, minimum=layout.minimum, maximum=layout.maximum,
                          points=points, fields=values, point_ids=point_ids, tetras=tetras,
                          blocks=blocks, repeats=repeats, records=records, distinct=distinct, point_count=n,
                          added=added, incomplete=incomplete)


def read_volume_piece(path, piece=0, pieces=1, keep_repeats=False, fields=POINT_FIELDS,
                      allocate=np.empty, shrink=lambda values, count: values[:count], complete=False,
                      progress=None):
    """Reads piece `piece` of `pieces` of a volume file: the records of
    piece_records, cut by the estimated first listings of each block, with
    each tetrahedron once (its first listing in the file), or with every
    listing and the later ones marked in `repeats`; the vertex records they
    use, renumbered in file order; and the point fields named in `fields`.
    Raises RehLayoutError for a fault in the header, the block heads (their
    framing, their boxes against the bisection of the domain) or the piece's
    own records, and OSError (RehFileError where the file is no regular file
    or changed while it was read) where the file cannot be read.
    allocate(shape, dtype) makes each array that is filled from the file;
    shrink(array, count) keeps its first count rows. With complete, the
    piece's share of the grid's tetrahedra that no cell block lists is added
    after its own, as read_volume adds them, the pieces sharing them out so
    that each is in one piece (a RuntimeWarning says why where none are).
    progress(fraction), where given, is told how far the read has come, from
    0 to 1, as it goes.

    A listing is a repeat when a corner lies strictly inside the box of an
    earlier block: the tetrahedron is then listed there as well, as a block
    lists every tetrahedron with a corner strictly inside its box. Blocks with
    the same box share its tetrahedra out, so they count as one box."""
    path = str(path)
    with PositionedFile(path) as source:
        try:
            content = _read_piece(path, source, piece, pieces, keep_repeats, fields, allocate, shrink, complete,
                                  progress)
        except Exception as error:  # whatever bytes of two versions give
            unchanged_or_raise(source, error)
        source.check_unchanged()
    if content.incomplete is not None:
        warnings.warn(content.incomplete, RuntimeWarning, stacklevel=2)
    return content
