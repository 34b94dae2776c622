"""The grid's tetrahedra that no cell block lists: the tetrahedron count in
the header of the case's city.fgrid, beside the volume file, less the
distinct tetrahedra that the volume file lists."""

import os
import re

import numpy as np

from .positioned import PositionedFile

REASON = ("A cell block lists a tetrahedron only when one of its corners lies strictly inside the "
          "block's box, so a tetrahedron whose corners all lie on the domain's outer faces or on "
          "cutting planes is listed in none.")

GRID_NAME = "city.fgrid"
# The header is three integers at the top of the file; this much text holds
# them however they are spaced, short of pathological white space.
_HEADER_TEXT = 4096
# An integer as C's "%li" reads it: a sign, then hexadecimal after 0x, octal
# after a leading 0, else decimal; the longest prefix that fits.
_INTEGER = re.compile(rb"([+-]?)(0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)")


def _c_integer(token):
    match = _INTEGER.match(token)
    if not match:
        return None
    sign, digits = match.groups()
    if digits[:2].lower() == b"0x":
        value = int(digits[2:], 16)
    elif digits.startswith(b"0"):
        value = int(digits, 8)
    else:
        value = int(digits)
    return -value if sign == b"-" else value


def grid_path(volume_path):
    """The case's city.fgrid beside a volume file."""
    return os.path.join(os.path.dirname(str(volume_path)) or ".", GRID_NAME)


def grid_counts(path):
    """The point, triangle and tetrahedron counts of a city.fgrid header, read
    from the header alone; None where the file cannot be read, is no regular
    file (a FIFO there is not waited on) or its header is no three counts."""
    try:
        with PositionedFile(path) as grid:
            text = grid.read(0, _HEADER_TEXT)
    except OSError:
        return None
    tokens = text.split()[:3]
    counts = [_c_integer(token) for token in tokens]
    if len(counts) < 3 or any(c is None or c < 0 for c in counts):
        return None
    return tuple(counts)


def unlisted_tetrahedra(volume_path, point_count, distinct_listed):
    """The grid's tetrahedra that no cell block lists, where city.fgrid beside
    the volume file has the file's point count and at least as many
    tetrahedra as it lists; None otherwise (no grid, or another one)."""
    counts = grid_counts(grid_path(volume_path))
    if counts is None or counts[0] != point_count or counts[2] < distinct_listed:
        return None
    return counts[2] - distinct_listed


def unlisted_message(volume_path, unlisted, tetrahedra=None):
    """One line on the unlisted tetrahedra, with the reason."""
    of = f" of the grid's {tetrahedra:,}" if tetrahedra is not None else ""
    noun = "tetrahedron is" if unlisted == 1 else "tetrahedra are"
    return f"{volume_path}: {unlisted:,}{of} {noun} listed in no cell block. {REASON}"


# --- Adding them from the grid --------------------------------------------------

class GridMismatch(Exception):
    """city.fgrid beside a volume file cannot complete it: missing,
    unreadable, or another case's grid. Its text says which, and that
    nothing was added."""


NOT_ADDED = "the tetrahedra that no cell block lists are not added"


def _same_bits(grid_values, volume_values):
    return np.flatnonzero(grid_values.view(np.uint64) != np.ascontiguousarray(volume_values).view(np.uint64))


def grid_unlisted(volume_path, point_count, inside, coordinates, piece=0, pieces=1, progress=None):
    """The tetrahedra of city.fgrid beside a volume file that no cell block
    lists, those none of whose corners lies inside a block's box (inside[i]
    tells it of point i), as (U, 4) 0-based point indices in grid order, and
    the grid's tetrahedron count. Of pieces, piece takes those at grid
    positions p with p * pieces // count == piece, so that each is taken by
    one piece alone. The grid must be the volume's own: its point count and
    every coordinate, bit for bit, as coordinates(axis, first, count) gives
    the volume's; else GridMismatch, whose text says why. progress(fraction)
    is told how much of the grid's numbers have been read."""
    from .cases import scan_grid  # the case reader, only where a grid is read
    from .case_numbers import CaseFormatError

    volume_path = str(volume_path)
    grid = grid_path(volume_path)
    if not os.path.lexists(grid):
        raise GridMismatch(f"{volume_path}: no {GRID_NAME} beside it, so {NOT_ADDED}")
    found, counts = [], []

    done = [0]

    def take(part, first, values):
        if part != "counts" and progress is not None:
            done[0] += values.size
            progress(done[0] / max(3 * counts[0] + 4 * counts[1] + 4 * counts[2], 1))
        if part == "counts":
            counts.extend(values)
            if values[0] != point_count:
                raise GridMismatch(f"{grid} holds {values[0]:,} points, {volume_path} {point_count:,}: "
                                   f"the grid is another case's, so {NOT_ADDED}")
        elif part in ("x", "y", "z"):
            differ = _same_bits(values, coordinates("xyz".index(part), first, len(values)))
            if len(differ):
                i = first + int(differ[0])
                raise GridMismatch(f"{grid}: the {part} coordinate of point {i + 1} is not that of "
                                   f"{volume_path}: the grid is another case's (or was changed after the "
                                   f"conversion), so {NOT_ADDED}")
        elif part == "tetrahedra":
            rows = ~inside[values].any(axis=1)
            if pieces > 1:
                positions = np.arange(first, first + len(values), dtype=np.int64)
                rows &= positions * pieces // counts[2] == piece
            found.append(values[rows].astype(np.int64))
        return True

    try:
        scan_grid(grid, take)
    except (OSError, CaseFormatError) as error:
        raise GridMismatch(f"{grid}: cannot be read ({error}), so {NOT_ADDED}") from None
    tetras = np.concatenate(found) if found else np.empty((0, 4), np.int64)
    return tetras, counts[2]
