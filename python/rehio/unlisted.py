"""The grid's tetrahedra that no cell block lists: the tetrahedron count in
the header of the case's city.fgrid, beside the volume file, less the
distinct tetrahedra that the volume file lists."""

import os
import re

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


def grid_counts(grid_path):
    """The point, triangle and tetrahedron counts of a city.fgrid header, read
    from the header alone; None where the file cannot be read, is no regular
    file (a FIFO there is not waited on) or its header is no three counts."""
    try:
        with PositionedFile(grid_path) as grid:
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
    counts = grid_counts(os.path.join(os.path.dirname(str(volume_path)) or ".", GRID_NAME))
    if counts is None or counts[0] != point_count or counts[2] < distinct_listed:
        return None
    return counts[2] - distinct_listed


def unlisted_message(volume_path, unlisted, tetrahedra=None):
    """One line on the unlisted tetrahedra, with the reason."""
    of = f" of the grid's {tetrahedra:,}" if tetrahedra is not None else ""
    noun = "tetrahedron is" if unlisted == 1 else "tetrahedra are"
    return f"{volume_path}: {unlisted:,}{of} {noun} listed in no cell block. {REASON}"
