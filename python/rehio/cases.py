"""The case files that fgrid2reh reads, city.fgrid and city.fflow, read and
written with numpy alone (their layout is in docs/case-files.md).

    case = rehio.read_case("case")            # points, triangles, surface ids, tetrahedra, flow
    rehio.write_case("case", case.points, case.triangles, case.surface_ids, case.tetrahedra,
                     case.density, case.momentum, case.energy)

read_case reads every number as the converter reads it and refuses what it
refuses, with its message. write_case checks every array before it writes
anything, writes both files under temporary names beside them and renames
them into place, so that a case is never left half written; with the
default styles the converter reads back every double bit for bit."""

import contextlib
import os
import secrets
from dataclasses import dataclass
from typing import Tuple

import numpy as np

from .case_numbers import CaseFormatError, NumberStream
from .positioned import PositionedFile, RehFileError
from .case_text import check_styles, header_text, integer_text, integer_width_fault, real_overflow_fault, real_text

GRID_NAME = "city.fgrid"
FLOW_NAME = "city.fflow"
MAX_COUNT = 2**32 - 1
INT32_MIN, INT32_MAX = -2**31, 2**31 - 1
AXES = ("x", "y", "z")
# The flow file's columns in file order, as the converter names them.
FLOW_COLUMNS = ("density", "x momentum", "y momentum", "z momentum", "energy")


@dataclass
class Case:
    points: np.ndarray        # (N, 3) float64: x, y, z
    triangles: np.ndarray     # (T, 3) 0-based corners, int32 (int64 beyond 2**31 points)
    surface_ids: np.ndarray   # (T,) int32
    tetrahedra: np.ndarray    # (K, 4) 0-based corners, as triangles
    density: np.ndarray       # (N,) float64, or None where the case was read without its flow
    momentum: np.ndarray      # (N, 3) float64
    energy: np.ndarray        # (N,) float64
    flow_header: Tuple[int, int] = (0, 0)  # the flow header's two further integers, which carry no meaning


def _unreadable(path, reason):
    """An OSError worded "Unable to read "FILE": REASON", as the converter words it."""
    return OSError(f'Unable to read "{path}": {reason}')


@contextlib.contextmanager
def case_text(path):
    """The text of a case file, opened as the converter opens it (a FIFO at
    the name is refused, never waited on) and read through a NumberStream;
    an OSError in the converter's words where it is no regular file or
    changed while it was read, which is checked once the reading is over."""
    path = str(path)
    try:
        source = PositionedFile(path)
    except RehFileError as error:
        raise _unreadable(path, error.strerror) from None
    changed = _unreadable(path, "it changed while the case was read; run again once nothing writes the case")
    with source:
        try:
            yield NumberStream(path, source)
        except RehFileError:
            raise changed from None
        except CaseFormatError:
            # A file rewritten meanwhile is no fault of its text.
            if source.changed():
                raise changed from None
            raise
        if source.changed():
            raise changed


# --- Reading ------------------------------------------------------------------

# Numbers read at a time where a part of the grid is handed on in chunks.
PART_NUMBERS = 1 << 20


def _index_dtype(point_count):
    return np.int32 if point_count - 1 <= INT32_MAX else np.int64


def _read_count(numbers, what):
    return int(numbers.integers(1, lambda k: what, lambda v: (v >= 0) & (v <= MAX_COUNT),
                                lambda k: f"{what} from 0 to {MAX_COUNT}")[0])


def _check_room(numbers, size, count, line, announces):
    """Refuses a header that announces more numbers than the file can hold:
    each takes a byte and is parted from the next by one."""
    needed = 2 * count - 1
    if size < needed:
        raise CaseFormatError(f"{numbers.path}, line {line}: the header announces {announces}, which need at least "
                              f"{needed} bytes, but the file holds only {size} bytes", numbers.path, line)


def _read_corners(numbers, first, rows, count, corners, kind, point_count):
    """Records first to first + rows of count, corners each, 0-based."""
    def what(k):
        k += first * corners
        return f"corner {k % corners + 1} of {kind} {k // corners + 1} of {count}"

    if point_count == 0:
        expected, tail = what, (lambda k: ", but the grid has no points")
    else:
        expected, tail = (lambda k: f"{what(k)} to be a point number from 1 to {point_count}"), None
    values = numbers.integers(corners * rows, what, lambda v: (v >= 1) & (v <= point_count), expected, tail)
    values -= 1
    return values.astype(_index_dtype(point_count)).reshape(rows, corners)


def scan_grid(path, take, part_numbers=PART_NUMBERS):
    """Reads city.fgrid at path front to back as the converter reads it, and
    hands its parts on as they are read, a chunk of at most part_numbers
    numbers at a time: take(part, first, values), part being "counts" (values
    the point, triangle and tetrahedron counts), "x", "y" and "z" (the
    coordinates of the points from first on), "triangles" ((rows, 3) 0-based
    corners), "surface_ids" and "tetrahedra" ((rows, 4) 0-based corners).
    take returns False to stop the reading there: the rest of the file is
    neither read nor judged. Raises CaseFormatError as read_case does."""
    with case_text(path) as numbers:
        n = _read_count(numbers, "the number of points")
        t = _read_count(numbers, "the number of triangles")
        k = _read_count(numbers, "the number of tetrahedra")
        _check_room(numbers, numbers.source.size, 3 + 3 * n + 4 * t + 4 * k, numbers.line_at(numbers.token_at),
                    f"{n} points, {t} triangles and {k} tetrahedra")
        if take("counts", 0, (n, t, k)) is False:
            return

        def coordinate(j):
            return f"{AXES[j // n]} coordinate of point {j % n + 1} of {n}"

        for axis, name in enumerate(AXES):
            for first in range(0, n, part_numbers):
                rows = min(part_numbers, n - first)
                at = axis * n + first
                values = numbers.reals(rows, lambda j, at=at: coordinate(at + j), np.isfinite,
                                       lambda j, at=at: coordinate(at + j) + " to be finite")
                if take(name, first, values) is False:
                    return

        def surface(j):
            return f"surface id of triangle {j + 1} of {t}"

        parts = [("triangles", t, 3, "triangle"), ("surface_ids", t, 1, None), ("tetrahedra", k, 4, "tetrahedron")]
        for part, count, per_row, kind in parts:
            step = max(1, part_numbers // per_row)
            for first in range(0, count, step):
                rows = min(step, count - first)
                if part == "surface_ids":
                    values = numbers.integers(rows, lambda j, f=first: surface(f + j),
                                              lambda v: (v >= INT32_MIN) & (v <= INT32_MAX),
                                              lambda j, f=first: f"{surface(f + j)} from {INT32_MIN} to {INT32_MAX}"
                                              ).astype(np.int32)
                else:
                    values = _read_corners(numbers, first, rows, count, per_row, kind, n)
                if take(part, first, values) is False:
                    return


def read_grid(path):
    """city.fgrid at path: (points, triangles, surface ids, tetrahedra)."""
    arrays = {}

    def take(part, first, values):
        if part == "counts":
            n, t, k = values
            index = _index_dtype(n)
            arrays.update(points=np.empty((n, 3)), triangles=np.empty((t, 3), index),
                          surface_ids=np.empty(t, np.int32), tetrahedra=np.empty((k, 4), index))
        elif part in AXES:
            arrays["points"][first:first + len(values), AXES.index(part)] = values
        else:
            arrays[part][first:first + len(values)] = values
        return True

    scan_grid(path, take)
    return arrays["points"], arrays["triangles"], arrays["surface_ids"], arrays["tetrahedra"]


def read_flow(path, point_count):
    """city.fflow at path, for a grid of point_count points: (density,
    momentum, energy, the header's two further integers)."""
    with case_text(path) as numbers:
        n = _read_count(numbers, "the number of points")
        count_line = numbers.line_at(numbers.token_at)
        extra = tuple(int(numbers.integers(1, lambda k, w=what: w)[0])
                      for what in ("the second header integer", "the third header integer"))
        if n != point_count:
            raise CaseFormatError(f"{numbers.path}, line {count_line}: This fflow file doesn't match the fgrid file! "
                                  f"It holds {n} points, the grid {point_count}.", numbers.path, count_line)
        _check_room(numbers, numbers.source.size, 3 + 5 * n, count_line, f"{n} points")

        def value(j):
            return f"{FLOW_COLUMNS[j // n]} of point {j % n + 1} of {n}"

        columns = numbers.reals(5 * n, value).reshape(5, n)
    return columns[0], np.ascontiguousarray(columns[1:4].T), columns[4].copy(), extra


def read_case(directory):
    """The case in directory: its city.fgrid and city.fflow read as fgrid2reh
    reads them. Raises CaseFormatError, naming the file and the line, for a
    file that the converter refuses, and OSError for one that cannot be read
    (or is no regular file, or changed while it was read)."""
    points, triangles, ids, tetrahedra = read_grid(os.path.join(directory, GRID_NAME))
    density, momentum, energy, extra = read_flow(os.path.join(directory, FLOW_NAME), len(points))
    return Case(points, triangles, ids, tetrahedra, density, momentum, energy, extra)


# --- Checking arrays ----------------------------------------------------------

def _shaped(name, value, columns, rows=None):
    """value as an array of rows x columns (columns None: one-dimensional);
    an empty sequence stands for no rows."""
    array = np.asarray(value)
    if array.size == 0 and array.ndim == 1 and columns is not None:
        array = array.reshape(0, columns)
    wanted = (rows if rows is not None else "any",) + (() if columns is None else (columns,))
    if array.ndim != len(wanted) or (columns is not None and array.shape[1] != columns) or (
            rows is not None and array.shape[0] != rows):
        shape = "(" + ", ".join(map(str, wanted)) + ("," if len(wanted) == 1 else "") + ")"
        raise ValueError(f"{name} must have the shape {shape}, not {array.shape}")
    return array


def _reals(name, value, columns, rows=None):
    array = _shaped(name, value, columns, rows)
    if array.dtype.kind not in "fiu" or array.dtype.itemsize > 8:
        raise ValueError(f"{name} must hold real numbers (a float or integer dtype of at most 64 bits), "
                         f"not {array.dtype}")
    return array.astype(np.float64, copy=False)


def _integers(name, value, columns, rows=None):
    array = _shaped(name, value, columns, rows)
    # An empty list is an empty array of reals to numpy.
    if array.size == 0:
        return array.astype(np.int64)
    if array.dtype.kind not in "iu":
        raise ValueError(f"{name} must hold integers, not {array.dtype}")
    return array


def _first(mask):
    """The index (a tuple) of the first True of mask, in C order."""
    return np.unravel_index(int(np.argmax(mask.reshape(-1))), mask.shape)


def _check_corners(name, corners, point_count):
    if corners.size == 0:
        return
    low, high = corners.min(), corners.max()
    if low < 0 or high >= point_count:
        where = _first((corners < 0) | (corners >= point_count))
        value = int(corners[where])
        if point_count == 0:
            allowed = "but there are no points"
        else:
            allowed = f"the corners are 0-based point indices from 0 to {point_count - 1}"
        raise ValueError(f"{name}[{', '.join(map(str, where))}] is {value}: {allowed}")


def check_case_arrays(points, triangles, surface_ids, tetrahedra, density, momentum, energy, flow_header=(0, 0)):
    """The arrays of a case as write_case takes them, checked: a ValueError
    that names the first fault, else the arrays as float64 and integers."""
    points = _reals("points", points, 3)
    n = len(points)
    triangles = _integers("triangles", triangles, 3)
    t = len(triangles)
    surface_ids = _integers("surface_ids", surface_ids, None, t)
    tetrahedra = _integers("tetrahedra", tetrahedra, 4)
    density = _reals("density", density, None, n)
    momentum = _reals("momentum", momentum, 3, n)
    energy = _reals("energy", energy, None, n)
    for name, count in (("points", n), ("triangles", t), ("tetrahedra", len(tetrahedra))):
        if count > MAX_COUNT:
            raise ValueError(f"{count} {name} do not fit the case files' 32-bit counts (at most {MAX_COUNT})")
    finite = np.isfinite(points)
    if not finite.all():
        where = _first(~finite)
        raise ValueError(f"points[{where[0]}, {where[1]}] is {points[where]}: coordinates must be finite "
                         "(the converter refuses inf and nan there)")
    _check_corners("triangles", triangles, n)
    _check_corners("tetrahedra", tetrahedra, n)
    if t and (surface_ids.min() < INT32_MIN or surface_ids.max() > INT32_MAX):
        where = _first((surface_ids < INT32_MIN) | (surface_ids > INT32_MAX))
        raise ValueError(f"surface_ids[{where[0]}] is {surface_ids[where]}: surface ids are 32-bit, "
                         f"from {INT32_MIN} to {INT32_MAX}")
    flow_header = tuple(flow_header)
    if len(flow_header) != 2 or not all(isinstance(v, (int, np.integer)) and INT32_MIN <= v <= INT32_MAX
                                        for v in flow_header):
        raise ValueError(f"flow_header must be two integers from {INT32_MIN} to {INT32_MAX}, not {flow_header!r}")
    return points, triangles, surface_ids, tetrahedra, density, momentum, energy, tuple(map(int, flow_header))


# --- Writing ------------------------------------------------------------------

def _extremes(corners):
    return [int(corners.min()) + 1, int(corners.max()) + 1] if corners.size else []


def _grid_text(points, triangles, surface_ids, tetrahedra, reals, integers):
    yield header_text([len(points), len(triangles), len(tetrahedra)], integers)
    for axis in range(3):
        yield from real_text(points[:, axis], reals)
    yield from integer_text(triangles, integers, per_record=3, plus=1)
    yield from integer_text(surface_ids, integers)
    yield from integer_text(tetrahedra, integers, per_record=4, plus=1)


def _flow_text(density, momentum, energy, flow_header, reals, integers):
    yield header_text([len(density), *flow_header], integers)
    for column in (density, momentum[:, 0], momentum[:, 1], momentum[:, 2], energy):
        yield from real_text(column, reals)


def _create_beside(path):
    """A new temporary beside path, created exclusively with the mode that a
    new file of the user's gets: (name, open binary file)."""
    directory, base = os.path.split(path)
    for _ in range(100):
        name = os.path.join(directory, f"{base}.{secrets.token_hex(6)}.partial")
        try:
            fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0), 0o666)
        except FileExistsError:
            continue
        return name, open(fd, "wb")
    raise FileExistsError(f"Unable to create a temporary beside {path}")


def _identity(path):
    try:
        status = os.stat(path)
    except OSError:
        return None
    return status.st_dev, status.st_ino


def _remove_quietly(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def _put_in_place(written):
    """Renames the written temporaries [(temporary, final name)] onto their
    names, in order. Should a rename after the first one fail (or be
    interrupted), the files already renamed are put back as they were, from
    hard links kept of them, so that the case is the earlier one whole."""
    kept = []  # (final name, whether a file stood there, a link to it or None, the new file's identity)
    try:
        for temporary, final in written:
            existed, earlier = os.path.lexists(final), None
            if existed:
                earlier = f"{temporary}.earlier"
                try:
                    os.link(final, earlier)
                except OSError:
                    earlier = None
            kept.append((final, existed, earlier, _identity(temporary)))
            os.replace(temporary, final)
    except BaseException as failure:
        unrestored = []
        for final, existed, earlier, identity in reversed(kept):
            # Only a name that now holds the new file was renamed.
            if _identity(final) != identity:
                continue
            try:
                if earlier is not None:
                    os.replace(earlier, final)
                elif not existed:
                    os.unlink(final)
                else:
                    unrestored.append(final)
            except OSError:
                unrestored.append(final)
        if isinstance(failure, OSError):
            state = (f"{', '.join(unrestored)} could not be put back as it was: write the case again"
                     if unrestored else "the earlier files are in place as they were")
            raise OSError(f"Unable to put {kept[-1][0]} in place: {failure}; {state}") from failure
        raise
    finally:
        for _final, _existed, earlier, _new in kept:
            if earlier is not None:
                _remove_quietly(earlier)


def write_text_files(files):
    """Writes [(path, chunks of bytes)] as one unit: each to a new temporary
    beside it, then all renamed into place (see _put_in_place); on any
    failure before, every temporary is removed and nothing else changed."""
    for path, _chunks in files:
        if os.path.isdir(path):
            raise IsADirectoryError(f"Unable to write {path}: a directory stands at that name")
    written = []
    try:
        for path, chunks in files:
            temporary, stream = _create_beside(path)
            written.append((temporary, path))
            with stream:
                for chunk in chunks:
                    stream.write(chunk)
        _put_in_place(written)
    except BaseException:
        for temporary, _path in written:
            _remove_quietly(temporary)
        raise


def write_case_files(grid_path, flow_path, points, triangles, surface_ids, tetrahedra, density, momentum, energy, *,
                     reals="shortest", integers="free", flow_header=(0, 0)):
    """write_case, to a grid and a flow file of any names."""
    check_styles(reals, integers)
    (points, triangles, surface_ids, tetrahedra, density, momentum, energy,
     flow_header) = check_case_arrays(points, triangles, surface_ids, tetrahedra, density, momentum, energy,
                                      flow_header)
    extremes = np.array([len(points), len(triangles), len(tetrahedra), *flow_header, *_extremes(triangles),
                         *_extremes(tetrahedra), *([surface_ids.min(), surface_ids.max()] if len(surface_ids) else [])],
                        np.int64)
    fault = integer_width_fault(extremes, integers) or real_overflow_fault(points, reals)
    if fault:
        raise ValueError(fault)
    write_text_files([(grid_path, _grid_text(points, triangles, surface_ids, tetrahedra, reals, integers)),
                      (flow_path, _flow_text(density, momentum, energy, flow_header, reals, integers))])


def write_case(directory, points, triangles, surface_ids, tetrahedra, density, momentum, energy, *,
               reals="shortest", integers="free", flow_header=(0, 0)):
    """Writes city.fgrid and city.fflow into directory, an existing one.

    points (N, 3), triangles (T, 3) and tetrahedra (K, 4) of 0-based point
    indices, surface_ids (T,), density (N,), momentum (N, 3), energy (N,).
    reals: "shortest" (the converter reads back every double bit for bit; a
    NaN keeps its sign but not its payload), "%.17g", "%.9g", "%15.7E" or
    "%23.15E"; integers: "free" or "%10d" (see case_text). flow_header: the
    two further integers of the flow header, which the converter reads and
    gives no meaning. Every array is checked before anything is written: a
    ValueError names the first fault. Both files are written under temporary
    names and renamed into place, so that the directory holds either the
    earlier case or this one."""
    if not os.path.isdir(directory):
        raise NotADirectoryError(f"Unable to write a case into {directory}: no such directory")
    write_case_files(os.path.join(directory, GRID_NAME), os.path.join(directory, FLOW_NAME), points, triangles,
                     surface_ids, tetrahedra, density, momentum, energy, reals=reals, integers=integers,
                     flow_header=flow_header)
