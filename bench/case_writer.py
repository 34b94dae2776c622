"""The case files written in the ways solvers write numbers, for the corpus
tools until rehio.write_case, of the same form, is there to write them.

    write_case(directory, points, triangles, surface_ids, tetrahedra, density,
               momentum, energy, *, reals="shortest", integers="free")

reals: "shortest" (Python's repr), "%.17g" or "%.9g" one a line, "%15.7E" or
"%23.15E" five a line as Fortran writes them; integers: "free" (a record a
line) or "%10d" eight a line. Each array of the file starts a line of its
own; the headers are free.
"""

import os

import numpy as np

REALS = {"shortest": 1, "%.17g": 1, "%.9g": 1, "%15.7E": 5, "%23.15E": 5}
INTEGERS = {"free": None, "%10d": 8}


def _lines(flat, fmt, per):
    """flat's numbers by fmt, per a line, the last line as long as is left."""
    full = len(flat) - len(flat) % per
    line = fmt * per + "\n"
    text = [line % tuple(flat[k:k + per]) for k in range(0, full, per)]
    if full < len(flat):
        text.append(fmt * (len(flat) - full) % tuple(flat[full:]) + "\n")
    return "".join(text)


def _reals(values, style):
    values = np.asarray(values, dtype=np.float64).ravel().tolist()
    if style == "shortest":
        return "".join(repr(v) + "\n" for v in values)
    return _lines(values, style, REALS[style])


def _integers(rows, style, chunk=1 << 18):
    """Rows of integers, a record a line or eight to a line across records."""
    rows = np.asarray(rows, dtype=np.int64)
    if rows.ndim == 1:
        rows = rows[:, None]
    if style == "free":
        line = " ".join(["%d"] * rows.shape[1]) + "\n"
        for k in range(0, len(rows), chunk):
            yield "".join(line % tuple(r) for r in rows[k:k + chunk].tolist())
        return
    flat = rows.ravel()
    # Chunks of whole lines, so that the lines run on across them.
    step = chunk * INTEGERS[style]
    for k in range(0, len(flat), step):
        yield _lines(flat[k:k + step].tolist(), style, INTEGERS[style])


def write_case(directory, points, triangles, surface_ids, tetrahedra, density, momentum, energy, *,
               reals="shortest", integers="free"):
    if reals not in REALS or integers not in INTEGERS:
        raise ValueError(f"unknown number style: reals {reals!r}, integers {integers!r}")
    points = np.asarray(points, dtype=np.float64)
    momentum = np.asarray(momentum, dtype=np.float64)
    triangles = np.asarray(triangles, dtype=np.int64)
    tetrahedra = np.asarray(tetrahedra, dtype=np.int64)
    with open(os.path.join(directory, "city.fgrid"), "w") as grid:
        grid.write(f"{len(points)} {len(triangles)} {len(tetrahedra)}\n")
        for axis in range(3):
            grid.write(_reals(points[:, axis], reals))
        for rows in (triangles + 1, surface_ids, tetrahedra + 1):
            for text in _integers(rows, integers):
                grid.write(text)
    with open(os.path.join(directory, "city.fflow"), "w") as flow:
        flow.write(f"{len(points)} 0 0\n")
        for column in (density, momentum[:, 0], momentum[:, 1], momentum[:, 2], energy):
            flow.write(_reals(column, reals))
