"""The cell block list of a volume file: walked by its heads alone, each
block's box, K and place, from the end of the vertex records to the end of
the file; and its tetrahedron records read in chunks over many blocks. The
list has no count, so the walk goes block by block; a run of blocks with the
same K (the empty blocks of a narrow bisection, the full blocks of a large
case) is taken in one step, so that a million blocks cost well under a
second, and blocks of any other pattern a microsecond or so each."""

import struct
from dataclasses import dataclass
from typing import Optional

import numpy as np

from .layouts import BLOCK_CAPACITY, BLOCK_COUNT_OFFSET, BLOCK_HEAD_SIZE, TETRA_SIZE, RehLayoutError, cut_short
from .memory import ask_for_huge_pages
from .positioned import CHANGED, RehFileError

# Bytes read at a time where blocks are small; a block larger than _SMALL
# has its head read alone.
_WINDOW = 1 << 20
_SMALL = 4096
# Blocks of one K in a row before the walk looks for more of them at once.
_RUN = 8
_K = struct.Struct("<I")


@dataclass
class BlockHeads:
    """The cell block heads of a volume file, walked without its records."""
    boxes: np.ndarray          # (B, 6)
    sizes: np.ndarray          # (B,) int64, K of each block
    starts: np.ndarray         # (B,) int64, the byte of each block's first tetrahedron record
    fault: Optional[Exception]  # the framing fault that ends the walk early


class _Count:
    """Counts the heads: the first walk, which sizes the arrays of the second."""

    def __init__(self):
        self.count = 0

    def add(self, window, at, k, start):
        self.count += 1

    def add_run(self, heads, k, stride, start):
        self.count += len(heads)


class _Store:
    """Keeps the heads, count of them, in arrays of their exact size: boxes,
    K and place in file order, a block taken alone written through views of
    the arrays' bytes."""

    def __init__(self, count):
        self.count = 0
        self.boxes = np.empty((count, 6), np.float64)
        self.sizes = np.empty(count, np.int64)
        self.starts = np.empty(count, np.int64)
        for values in (self.boxes, self.sizes, self.starts):
            ask_for_huge_pages(values)
        # (No view can be made of no bytes; nothing is written then.)
        if count:
            self._boxes = memoryview(self.boxes).cast("B")
            self._sizes = memoryview(self.sizes).cast("B").cast("q")
            self._starts = memoryview(self.starts).cast("B").cast("q")

    def add(self, window, at, k, start):
        i = self.count
        self._boxes[48 * i:48 * i + 48] = window[at:at + 48]
        self._sizes[i] = k
        self._starts[i] = start + BLOCK_HEAD_SIZE
        self.count += 1

    def add_run(self, heads, k, stride, start):
        i, n = self.count, len(heads)
        self.boxes[i:i + n] = heads["Bounds"]
        self.sizes[i:i + n] = k
        self.starts[i:i + n] = np.arange(start + BLOCK_HEAD_SIZE, start + BLOCK_HEAD_SIZE + stride * n, stride)
        self.count += n


def walk_block_heads(path, source, blocks_start):
    """The heads of the blocks from blocks_start to the end of the file, read
    through source (a PositionedFile). A block that breaks the framing ends
    the walk; its fault is kept rather than raised, as a fault in the records
    of an earlier block comes first in the file. Sizes are compared by
    subtraction so that a corrupt K cannot overflow. The list is walked twice,
    first to count the blocks, so that their arrays are made once at their
    size: fresh memory costs more than the walk."""
    counted = _Count()
    fault = _walk(path, source, blocks_start, counted, None)
    heads = _Store(counted.count)
    _walk(path, source, blocks_start, heads, counted.count)
    return BlockHeads(boxes=heads.boxes, sizes=heads.sizes, starts=heads.starts, fault=fault)


def _walk(path, source, blocks_start, heads, limit):
    """Hands the heads to heads.add and heads.add_run, at most limit of them
    (all for None); returns the framing fault that ends the list early."""
    size = source.size
    at = blocks_start
    # The bytes of the file from base on, in one buffer used again and again.
    buffer = memoryview(bytearray(_WINDOW))
    window, base = buffer[:0], at
    last_k, same = -1, 0        # the K before, and how many blocks in a row had it
    while at < size and (limit is None or heads.count < limit):
        block = heads.count
        if size - at < BLOCK_HEAD_SIZE:
            return cut_short(path, size, at, BLOCK_HEAD_SIZE, f"cell block {block}",
                             f"a cell block needs {BLOCK_HEAD_SIZE} bytes before its tetrahedron records")
        if at + BLOCK_HEAD_SIZE > base + len(window):
            base = at
            wanted = _WINDOW if last_k < 0 or BLOCK_HEAD_SIZE + TETRA_SIZE * last_k <= _SMALL else BLOCK_HEAD_SIZE
            window = buffer[:source.fill(buffer[:min(wanted, size - at)], at)]
        offset = at - base
        k = _K.unpack_from(window, offset + BLOCK_COUNT_OFFSET)[0]
        if k > BLOCK_CAPACITY:
            return RehLayoutError(path, at + BLOCK_COUNT_OFFSET, f"cell block {block}",
                                  f"K = {k} tetrahedra is more than a cell block holds ({BLOCK_CAPACITY})")
        stride = BLOCK_HEAD_SIZE + TETRA_SIZE * k
        if size - at - BLOCK_HEAD_SIZE < TETRA_SIZE * k:
            tetras_start = at + BLOCK_HEAD_SIZE
            j = (size - tetras_start) // TETRA_SIZE
            return cut_short(path, size, tetras_start + TETRA_SIZE * j, TETRA_SIZE,
                             f"cell block {block}, tetrahedron record {j}",
                             f"K = {k} at byte {at + BLOCK_COUNT_OFFSET} frames this cell block to "
                             f"byte {at + stride}, the file has {size}")
        same = same + 1 if k == last_k else 1
        last_k = k
        run = _run(window, offset, k, stride, size - at) if same >= _RUN else None
        if run is not None and limit is not None:
            run = run[:limit - heads.count]
        if run is not None:
            heads.add_run(run, k, stride, at)
            at += stride * len(run)
        else:
            heads.add(window, offset, k, at)
            at += stride
    return None


def _run(window, offset, k, stride, left):
    """The heads of the blocks from this one on, each with K = k, that lie
    whole in the file and have their heads in the window: a structured
    array of two or more, or None."""
    heads_in_window = (len(window) - offset - BLOCK_HEAD_SIZE) // stride + 1
    count = min(heads_in_window, left // stride)
    if count <= 1:
        return None
    layout = np.dtype({"names": ["Bounds", "K"], "formats": [("<f8", (6,)), "<u4"],
                       "offsets": [0, BLOCK_COUNT_OFFSET], "itemsize": stride})
    heads = np.frombuffer(window, layout, count=count, offset=offset)
    other = np.flatnonzero(heads["K"] != k)
    taken = int(other[0]) if len(other) else count
    return heads[:taken] if taken > 1 else None


# Tetrahedron records handled at a time, the most bytes read for them at
# once, and the records left in a block below which its records are
# gathered with those of the blocks after it rather than read alone.
RECORDS_AT_A_TIME = 1 << 14
_SPAN = 4 << 20
_ALONE = 256


def record_chunks(source, heads, first, last, picks=None):
    """The tetrahedron records numbered first to last - 1 over the whole list
    (in file order, block after block), or those of picks (ascending record
    numbers) where given: (blocks, numbers, records) a chunk at a time, the
    block of each record, its number within its block, and the records as
    (count, 4) uint32. A run of records within one block is read straight
    into the chunk; the records of small blocks, or picked here and there,
    are gathered from a stretch of the file read at once, so that a block
    costs no read of its own."""
    total = last - first if picks is None else len(picks)
    if total <= 0:
        return
    ends = np.cumsum(heads.sizes)
    befores = ends - heads.sizes
    span = memoryview(bytearray(_SPAN))
    words = np.frombuffer(span, "<u4")
    straight = np.empty((RECORDS_AT_A_TIME, 4), np.uint32)
    corner = np.arange(4)
    done = 0
    while done < total:
        count = min(RECORDS_AT_A_TIME, total - done)
        if picks is None:
            block = int(np.searchsorted(ends, first + done, side="right"))
            left = int(ends[block]) - (first + done)
            if left >= min(_ALONE, count):
                count = min(count, left)
                within = first + done - int(befores[block])
                records = straight[:count]
                source.read_into(records, int(heads.starts[block]) + TETRA_SIZE * within)
                yield np.full(count, block), np.arange(within, within + count), records
                done += count
                continue
            numbers = np.arange(first + done, first + done + count, dtype=np.int64)
        else:
            numbers = np.asarray(picks[done:done + count], dtype=np.int64)
        blocks = np.searchsorted(ends, numbers, side="right")
        within = numbers - befores[blocks]
        places = heads.starts[blocks] + TETRA_SIZE * within
        # As many as lie within one stretch of the buffer's length.
        count = int(np.searchsorted(places, places[0] + _SPAN - TETRA_SIZE, side="right"))
        blocks, within, places = blocks[:count], within[:count], places[:count]
        length = int(places[-1]) + TETRA_SIZE - int(places[0])
        if source.fill(span[:length], int(places[0])) < length:
            raise RehFileError(source.path, CHANGED)
        at = (places - places[0]) // 4
        yield blocks, within, words[at[:, None] + corner]
        done += count
