"""The byte layouts of the .reh files as numpy structured dtypes, their
sizes and offsets, and the error that a file breaking them raises."""

import numpy as np

MAGIC = b"SREH"
VERTEX_FIELDS = ("X", "Y", "Z", "Density", "Energy", "XMomentum", "YMomentum", "ZMomentum",
                 "MomentumMagnitude")
# The point fields that the readers give, by the names the datasets use, and
# the columns of the vertex record that each one takes.
POINT_FIELDS = ("Density", "Energy", "Momentum", "MomentumMagnitude")
FIELD_COLUMNS = {"Density": (3, 4), "Energy": (4, 5), "Momentum": (5, 8), "MomentumMagnitude": (8, 9)}

# Packed, little-endian, as on disk: no dtype here has padding.
VERTEX = np.dtype([(name, "<f8") for name in VERTEX_FIELDS])
HEADER = np.dtype([("Magic", "S4"), ("Minimum", VERTEX), ("Maximum", VERTEX)])
SURFACE_COUNTS = np.dtype([("V", "<u4"), ("T", "<u4")])
TRIANGLE = np.dtype([("Pids", "<u4", (3,)), ("Normal", "<f8", (3,))])
POINT_COUNT = np.dtype("<u4")
BLOCK_HEAD = np.dtype([("Bounds", "<f8", (6,)), ("K", "<u4")])
TETRAHEDRON = np.dtype([("Pids", "<u4", (4,))])

HEADER_SIZE = HEADER.itemsize                               # 148
VERTEX_SIZE = VERTEX.itemsize                               # 72
TRIANGLE_SIZE = TRIANGLE.itemsize                           # 36
BLOCK_HEAD_SIZE = BLOCK_HEAD.itemsize                       # 52
TETRA_SIZE = TETRAHEDRON.itemsize                           # 16
BLOCK_COUNT_OFFSET = BLOCK_HEAD.fields["K"][1]              # 48
SURFACE_VERTICES_START = HEADER_SIZE + SURFACE_COUNTS.itemsize  # 156
VOLUME_VERTICES_START = HEADER_SIZE + POINT_COUNT.itemsize      # 152
BLOCK_CAPACITY = 99999


class RehLayoutError(Exception):
    """A file that breaks its layout: "FILE: byte OFFSET: RECORD: REASON", as
    reh-inspect words it."""

    def __init__(self, path, offset, record, reason):
        super().__init__(f"{path}: byte {offset}: {record}: {reason}")
        self.path = str(path)
        self.offset = offset
        self.record = record
        self.reason = reason


def cut_short(path, size, start, record_size, record, framing=""):
    """The error for a record at start that the file's end (size) cuts short."""
    into = size - start
    if into == 0:
        reason = f"cut short: the file ends where this {record_size}-byte record should begin"
    else:
        reason = f"cut short: the file ends {into} bytes into this {record_size}-byte record"
    if framing:
        reason += f" ({framing})"
    return RehLayoutError(path, start, record, reason)


def parse_header(path, data, size):
    """The header from its first bytes (data, at least HEADER_SIZE of them
    where the file has them; size is the file's size): its bytes, its
    minimum record and its maximum record, as (9,) float64 arrays."""
    if size < len(MAGIC):
        raise cut_short(path, size, 0, len(MAGIC), "file header", "the magic takes 4 bytes")
    magic = bytes(data[:len(MAGIC)])
    if magic != MAGIC:
        shown = " ".join(f"{b:02X}" for b in magic)
        raise RehLayoutError(path, 0, "file header", f'magic is {shown}, not "SREH" (53 52 45 48)')
    if size < HEADER_SIZE:
        raise cut_short(path, size, 0, HEADER_SIZE, "file header")
    header = bytes(data[:HEADER_SIZE])
    record = np.frombuffer(header, HEADER, count=1)[0]
    as_values = lambda r: np.array(r.tolist(), dtype=np.float64)  # noqa: E731
    return header, as_values(record["Minimum"]), as_values(record["Maximum"])
