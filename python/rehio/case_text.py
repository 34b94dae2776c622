"""The numbers of the case files as text, in the ways solvers write them.

Reals: "shortest", the shortest decimal that reads back as the same double
(Python's repr), one a line; "%.17g" and "%.9g", one a line; "%15.7E" and
"%23.15E", five a line in fields of that width, as Fortran programs write
them. Integers: "free", one record a line (a triangle's three corners, a
tetrahedron's four, one surface id); "%10d", eight a line in fields of ten.
Each column or block starts on a line of its own. Integers are formatted
with numpy; reals with Python's own formatting, which rounds exactly as C's
printf does."""

import numpy as np

# name -> (printf format, numbers a line); None: Python's repr.
REAL_STYLES = {"shortest": (None, 1), "%.17g": ("%.17g", 1), "%.9g": ("%.9g", 1),
               "%15.7E": ("%15.7E", 5), "%23.15E": ("%23.15E", 5)}
# name -> field width, numbers a line; None: free, one record a line.
INTEGER_STYLES = {"free": None, "%10d": (10, 8)}

# Numbers formatted at a time, so that a large case is never text in memory whole.
CHUNK = 1 << 20


def check_styles(reals, integers):
    if reals not in REAL_STYLES:
        raise ValueError(f"reals={reals!r} is no style of reals: give one of {', '.join(map(repr, REAL_STYLES))}")
    if integers not in INTEGER_STYLES:
        raise ValueError(f"integers={integers!r} is no style of integers: give one of "
                         f"{', '.join(map(repr, INTEGER_STYLES))}")


def integer_width_fault(values, integers):
    """Where a fixed-width style cannot hold a value apart from the one before
    it (a field with no blank left would join the two): a message, else None."""
    style = INTEGER_STYLES[integers]
    if style is None or len(values) == 0:
        return None
    width = style[0]
    # A field keeps a blank when the value has at most width - 1 characters.
    low, high = -(10 ** (width - 2) - 1), 10 ** (width - 1) - 1
    outside = (values < low) | (values > high)
    if not outside.any():
        return None
    value = int(values[int(np.argmax(outside))])
    return (f"integers={integers!r} cannot hold {value} apart from the number before it (a field of {width} "
            f"characters holds {low} to {high}); use integers='free'")


# Below this magnitude no style rounds a double up past the largest one.
_SAFE_MAGNITUDE = 1e308


def real_overflow_fault(points, reals):
    """Where a style rounds a coordinate up to a number beyond the largest
    double, which the converter would read as infinite and refuse: a
    message, else None."""
    form = REAL_STYLES[reals][0]
    if form is None:
        return None
    large = np.abs(points) >= _SAFE_MAGNITUDE
    for where in zip(*np.nonzero(large)):
        value = float(points[where])
        text = (form % value).strip()
        if not np.isfinite(float(text)):
            return (f"points[{', '.join(map(str, where))}] is {value!r}, which reals={reals!r} writes as {text}, "
                    "beyond the largest double: the converter would read it as infinite and refuse it; "
                    "use reals='shortest'")
    return None


# Two digits at a time: the ASCII of 00 to 99 as the two bytes of a uint16.
_PAIRS = np.array([ord(str(i // 10)) | ord(str(i % 10)) << 8 for i in range(100)], "<u2")


def _digit_columns(values, width=0):
    """Each value's magnitude in decimal digits, right-aligned with leading
    zeros in at least width columns (uint8, ASCII), and its count of digits."""
    magnitude = np.abs(values).astype(np.uint32)
    largest = int(magnitude.max()) if len(values) else 0
    width = max(width, len(str(largest)))
    pairs = np.empty((len(values), (width + 1) // 2), "<u2")
    rest = magnitude
    for column in range(pairs.shape[1] - 1, -1, -1):
        rest, pair = np.divmod(rest, np.uint32(100))
        pairs[:, column] = _PAIRS[pair]
    digits = np.ones(len(values), np.int64)
    for power in range(1, len(str(largest))):
        digits += magnitude >= 10 ** power
    columns = pairs.view(np.uint8)
    return columns[:, columns.shape[1] - width:], digits


def _free_integers(values, per_line):
    columns, digits = _digit_columns(values)
    negative = values < 0
    signs = 1 if negative.any() else 0
    text = np.empty((len(values), signs + columns.shape[1] + 1), np.uint8)
    text[:, signs:-1] = columns
    # The separator after each value: a blank, or the line end after the last
    # of its line.
    text[:, -1] = ord(" ")
    text[per_line - 1::per_line, -1] = ord("\n")
    text[-1, -1] = ord("\n")
    # Each value's text is its sign, its digits without leading zeros and its separator.
    keep = np.arange(text.shape[1]) >= (text.shape[1] - 1 - digits)[:, None]
    if signs:
        text[:, 0] = ord("-")
        keep[:, 0] = negative
    return text[keep].tobytes()


def _fixed_integers(values, width, per_line):
    body, digits = _digit_columns(values, width)
    body = np.ascontiguousarray(body)
    body[np.arange(width) < (width - digits)[:, None]] = ord(" ")
    negative = np.flatnonzero(values < 0)
    body[negative, width - 1 - digits[negative]] = ord("-")
    return _lines(body.reshape(-1), width * per_line)


def _lines(flat, line_bytes):
    """flat text cut into lines of line_bytes, the last one shorter."""
    full = len(flat) // line_bytes
    rows = np.hstack((flat[:full * line_bytes].reshape(full, line_bytes), np.full((full, 1), ord("\n"), np.uint8)))
    text = rows.tobytes()
    if full * line_bytes < len(flat):
        text += flat[full * line_bytes:].tobytes() + b"\n"
    return text


def integer_text(values, integers, per_record=1, plus=0):
    """Chunks of text of a block of integers (any shape, taken in C order),
    each plus plus, the last chunk ending its line; per_record numbers a line
    in the free style."""
    style = INTEGER_STYLES[integers]
    per_line = per_record if style is None else style[1]
    values = np.asarray(values).reshape(-1)
    # A whole number of lines a chunk, so that lines run on across chunks.
    step = CHUNK - CHUNK % per_line
    for start in range(0, len(values), step):
        chunk = values[start:start + step].astype(np.int64) + plus
        yield _free_integers(chunk, per_line) if style is None else _fixed_integers(chunk, *style)


def _negative_nans(chunk):
    return np.flatnonzero(np.isnan(chunk) & np.signbit(chunk))


def _formatted(chunk, form, per_line):
    """Each real of chunk in form, as strings; a NaN with its sign set written
    "-nan" as C's printf writes it, which Python's formatting does not."""
    items = chunk.tolist()
    texts = list(map(repr, items)) if form is None else [form % v for v in items]
    for i in _negative_nans(chunk):
        text = texts[i].strip()
        texts[i] = ("-" + text).rjust(len(texts[i])) if per_line > 1 else "-" + text
    return texts


def real_text(values, reals):
    """Chunks of text of a column of reals, the last one ending its line."""
    form, per_line = REAL_STYLES[reals]
    values = np.asarray(values, np.float64).reshape(-1)
    step = CHUNK - CHUNK % per_line
    for start in range(0, len(values), step):
        chunk = values[start:start + step]
        if per_line == 1 and not _negative_nans(chunk).size:
            # The common case in one call: C-speed formatting of the whole chunk.
            if form is None:
                yield ("\n".join(map(repr, chunk.tolist())) + "\n").encode()
            else:
                yield ((form + "\n") * len(chunk) % tuple(chunk.tolist())).encode()
            continue
        texts = _formatted(chunk, form, per_line)
        lines = ["".join(texts[i:i + per_line]) for i in range(0, len(texts), per_line)]
        yield ("\n".join(lines) + "\n").encode()


def header_text(values, integers):
    """A header line of integers."""
    return b"".join(integer_text(np.array(values, np.int64), integers, per_record=len(values)))
