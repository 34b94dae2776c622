"""The numbers of the case files, read as fgrid2reh reads them: integers as
C's "%li" (a sign, then 0x hexadecimal, a leading 0 octal, else decimal),
reals as "%lf" (decimal or hexadecimal digits, an exponent, inf and nan),
each the longest prefix that its syntax accepts, so that "1.0-2.0" is two
reals. A number that the converter refuses is refused here with its message:
the file, the line, what was expected and what was found.

Blocks of plain decimal numbers, which make up nearly every real case, are
read by numpy; any other block by the exact scanner below."""

import re
import struct
import warnings

import numpy as np


class CaseFormatError(ValueError):
    """A case file that fgrid2reh refuses: "FILE, line L: expected ..., found ...",
    worded as the converter words it."""

    def __init__(self, message, path=None, line=None):
        super().__init__(message)
        self.path = path
        self.line = line


# C's isspace in the "C" locale.
WHITE_SPACE = b" \t\n\v\f\r"
_SPACE = np.zeros(256, bool)
_SPACE[list(WHITE_SPACE)] = True
_NEXT_SPACE = re.compile(rb"[ \t\n\v\f\r]")
_NEXT_TOKEN = re.compile(rb"[^ \t\n\v\f\r]")

# Integers are held up to this bound and clamped there, as the converter
# holds them: every field's range lies well inside it.
INTEGER_CLAMP = 1 << 40

# --- The exact scanner: one number at a byte offset ---------------------------

_INTEGER = re.compile(rb"[+-]?(?:0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*)")
_DECIMAL = re.compile(rb"[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?")
_HEXADECIMAL = re.compile(rb"[+-]?0[xX](?:[0-9a-fA-F]+\.?[0-9a-fA-F]*|\.[0-9a-fA-F]+)([pP][+-]?[0-9]+)?")
_SPECIAL = re.compile(rb"([+-]?)(?:(inf(?:inity)?)|nan(?:\(([0-9A-Za-z_]*)\))?)", re.IGNORECASE)
_NAN_BITS = 0x7FF8000000000000
_NAN_PAYLOAD = (1 << 51) - 1


def _c_integer_value(text):
    """The value of an integer as strtol with base 0 reads it, clamped."""
    negative = text[:1] == b"-"
    digits = text.lstrip(b"+-")
    if digits[:2].lower() == b"0x":
        digits, base = digits[2:], 16
    elif len(digits) > 1 and digits[:1] == b"0":
        base = 8
    else:
        base = 10
    # Beyond 20 digits every base is past the clamp, and int() would refuse
    # a digit string longer than Python allows.
    magnitude = INTEGER_CLAMP if len(digits) > 20 else min(int(digits, base), INTEGER_CLAMP)
    return -magnitude if negative else magnitude


def scan_integer(data, at):
    """The integer at byte at, as "%li" reads it: (value, end), or None where
    no integer stands there (a bare "0x" included)."""
    match = _INTEGER.match(data, at)
    if match is None:
        return None
    end = match.end()
    # "0x" not followed by a hexadecimal digit begins a number and is none.
    if data[end - 1:end] == b"0" and data[end:end + 1] in (b"x", b"X"):
        return None
    return _c_integer_value(match.group()), end


def _strtoull_base0(text):
    """strtoull(text, &end, 0) where all of text is read, else None."""
    match = re.fullmatch(rb"0[xX][0-9a-fA-F]+|0[0-7]*|[1-9][0-9]*", text)
    if match is None:
        return None
    digits = text
    if digits[:2].lower() == b"0x":
        value = int(digits[2:], 16) if len(digits) < 40 else 1 << 64
    else:
        value = int(digits, 8 if digits[:1] == b"0" else 10) if len(digits) < 40 else 1 << 64
    return min(value, (1 << 64) - 1)


def _nan_with_payload(chars, negative):
    """NaN as C's strtod makes it of "nan(chars)": the payload of chars read
    as an integer, when all of them are one, in the low bits of a quiet NaN."""
    bits = _NAN_BITS
    payload = _strtoull_base0(chars) if chars else None
    if payload is not None and payload & _NAN_PAYLOAD:
        bits |= payload & _NAN_PAYLOAD
    if negative:
        bits |= 1 << 63
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def scan_real(data, at):
    """The real at byte at, as "%lf" reads it: (value, end), or None where no
    real stands there, or a beginning that the text leaves unfinished ("1e",
    "1e+", "0x", "0x1p", "infin", "nan(")."""
    head = data[at:at + 2]
    if head[:1] == b"+" and head[1:2] == b"-":
        return None
    body = at + 1 if head[:1] in (b"+", b"-") else at
    if data[body:body + 1] == b"0" and data[body + 1:body + 2] in (b"x", b"X"):
        match = _HEXADECIMAL.match(data, at)
        if match is None:
            return None
        end = match.end()
        if match.group(1) is None and data[end:end + 1] in (b"p", b"P"):
            return None
        try:
            value = float.fromhex(match.group().decode())
        except OverflowError:
            value = float("-inf") if data[at:at + 1] == b"-" else float("inf")
        return value, end
    match = _DECIMAL.match(data, at)
    if match is not None:
        end = match.end()
        # Digits and a point, then an exponent letter without its digits.
        if match.group(1) is None and data[end:end + 1] in (b"e", b"E"):
            return None
        return float(match.group()), end
    match = _SPECIAL.match(data, at)
    if match is None:
        return None
    end = match.end()
    negative = match.group(1) == b"-"
    if match.group(2) is not None:
        # "inf" followed by the beginning of "inity".
        if len(match.group(2)) == 3 and data[end:end + 1] in (b"i", b"I"):
            return None
        return (float("-inf") if negative else float("inf")), end
    if match.group(3) is None and data[end:end + 1] == b"(":
        return None
    return _nan_with_payload(match.group(3), negative), end


# --- Plain blocks, parsed by numpy --------------------------------------------

# numpy's parsers (C's strtol in base 10, Python's correctly rounded strtod)
# read plain decimal numbers exactly as the converter does. A block is given
# to them only when it holds nothing else: no byte outside these, no octal
# integer (which base 10 would misread), no "-nan" (whose sign numpy drops).
# Whatever they cannot read whole (hexadecimal, "1e", "nan(", "1.0-2.0")
# goes to the exact scanner above.

def _byte_set(characters):
    """The bytes that are neither white space nor among characters."""
    allowed = np.zeros(256, bool)
    allowed[list(characters + WHITE_SPACE)] = True
    return ~allowed


_NOT_INTEGER_BYTE = _byte_set(b"0123456789+-")
_NOT_REAL_BYTE = _byte_set(b"0123456789+-.eEnaiftyNAIFTY")
_NEGATIVE_NAN = re.compile(rb"-[nN]")


def _numpy_parse(block, dtype):
    """Every number of block, or None where numpy cannot read it to its end."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        try:
            return np.fromstring(block, dtype=dtype, sep=" ")
        except (DeprecationWarning, ValueError):
            return None


def _has_octal(codes):
    """Whether a token of the block (its bytes, codes) begins with a 0
    followed by a digit, after a sign or none: an octal integer to C."""
    found = np.flatnonzero((codes[:-1] == 0x30) & (codes[1:] - np.uint8(0x30) < 10))
    if not len(found):
        return False
    before = codes[np.maximum(found - 1, 0)]
    return bool(np.any((found == 0) | _SPACE[before] | (before == 0x2B) | (before == 0x2D)))


def _plain_integers(block):
    codes = np.frombuffer(block, np.uint8)
    if _NOT_INTEGER_BYTE[codes].any() or _has_octal(codes):
        return None
    return _numpy_parse(block, np.int64)


def _plain_reals(block):
    if _NOT_REAL_BYTE[np.frombuffer(block, np.uint8)].any() or _NEGATIVE_NAN.search(block):
        return None
    return _numpy_parse(block, np.float64)


def _token_bounds(block):
    """The start and end offsets of the tokens of block."""
    space = _SPACE[np.frombuffer(block, np.uint8)]
    edges = np.flatnonzero(np.diff(np.concatenate(([True], space, [True])).view(np.int8)))
    return edges[0::2], edges[1::2]


def _last_token_start(data, at, stop):
    """Where the last token of data[at:stop] begins."""
    end = stop
    while end > at and data[end - 1] in WHITE_SPACE:
        end -= 1
    while end > at and data[end - 1] not in WHITE_SPACE:
        end -= 1
    return end


# Bytes of text handled at a time, and at least for a short read; the
# window over the file holds two blocks ahead of the cursor.
BLOCK_BYTES = 1 << 20
WINDOW_BYTES = 2 * BLOCK_BYTES
READ_BYTES = 16 * BLOCK_BYTES
_SHORT_BLOCK = 4096
_BYTES_A_NUMBER = 48


def token_text(data, at):
    """The token at byte at for a message, as the converter shows it: up to
    the next white space, cut to 40 bytes and "..." when longer, bytes
    outside printable ASCII as \\xNN."""
    match = _NEXT_SPACE.search(data, at, at + 41)
    end = match.start() if match else min(len(data), at + 41)
    cut = end - at > 40
    shown = data[at:at + 40] if cut else data[at:end]
    text = "".join(chr(c) if 0x20 <= c <= 0x7E else f"\\x{c:02X}" for c in shown)
    return text + "..." if cut else text


class NumberStream:
    """A case file's text, read front to back as the converter reads it,
    through a window that slides over the file: source.read_bytes(at, count)
    gives its bytes and source.size its length (a PositionedFile).

    Each read names what its numbers are for messages (what(k), the k-th of
    the read, 0-based) and may give a check: check(values) a bool array of
    the values that their field allows, refused otherwise with
    expected(k) (the words after "expected") and tail(k) after the token.
    Offsets (at, token_at) are offsets into the window, data."""

    def __init__(self, path, source):
        self.path = str(path)
        self.source = source
        self.data = b""
        # The file's offset of data[0], and the line breaks before it.
        self.base = 0
        self.lines_before = 0
        self.at = 0
        # Where the last number read began.
        self.token_at = 0
        self._slide(WINDOW_BYTES)

    # -- the window --

    def ended(self):
        """Whether the window reaches the end of the file."""
        return self.base + len(self.data) >= self.source.size

    def _slide(self, ahead):
        """Makes the window hold ahead bytes from the cursor on, or the rest
        of the file, moving it on to the last number read where it must read
        more. Offsets into the window change: only called between reads."""
        if len(self.data) - self.at >= ahead or self.ended():
            return
        # The last byte stays, so that the window tells how the file ends.
        drop = min(self.at, self.token_at, max(len(self.data) - 1, 0))
        if drop:
            self.lines_before += self.data.count(b"\n", 0, drop)
            self.base += drop
            self.at -= drop
            self.token_at -= drop
        self._extend(self.at + ahead, drop)

    def _extend(self, end, drop=0):
        """Reads on until the window, less its first drop bytes, holds
        data[:end], or the rest of the file; offsets into it stay as they
        are. Reads are large, so that the window is moved and copied seldom,
        and the kept bytes and the new ones are copied together, once."""
        kept = len(self.data) - drop
        if kept < end and not self.ended():
            wanted = max(end - kept, READ_BYTES)
            self.data = self.data[drop:] + self.source.read_bytes(self.base + kept, wanted)
        elif drop:
            self.data = self.data[drop:]

    def _grow(self):
        """Reads a window's more; False at the end of the file."""
        if self.ended():
            return False
        self._extend(len(self.data) + WINDOW_BYTES)
        return True

    # -- messages --

    def line_at(self, at):
        return self.lines_before + self.data.count(b"\n", 0, at) + 1

    def last_line(self):
        """The last line of the file, for a number due at its end (the window then holds its end)."""
        lines = self.lines_before + self.data.count(b"\n") + 1
        return lines - 1 if self.data.endswith(b"\n") else lines

    def refuse_at(self, at, text):
        line = self.line_at(at)
        raise CaseFormatError(f"{self.path}, line {line}: {text}", self.path, line)

    def missing(self, at, what):
        """The refusal where what is due: at the end of the file, or at a
        token that is not the number due."""
        if at >= len(self.data):
            line = self.last_line()
            raise CaseFormatError(f"{self.path}, line {line}: expected {what}, found end of file", self.path, line)
        self.refuse_at(at, f'expected {what}, found "{token_text(self.data, at)}"')

    def next_token(self):
        """The offset of the next token, whole in the window, or the
        window's length at the end of the file."""
        start = self.at
        while True:
            match = _NEXT_TOKEN.search(self.data, start)
            if match is not None:
                self._whole_token(match.start())
                return match.start()
            start = len(self.data)
            if not self._grow():
                return len(self.data)

    def _whole_token(self, at):
        """Reads on until the token at at ends inside the window (or the file ends)."""
        while _NEXT_SPACE.search(self.data, at) is None and self._grow():
            pass

    # -- reads --

    def integers(self, count, what, check=None, expected=None, tail=None):
        return self._read(count, np.int64, _plain_integers, scan_integer, what, check, expected, tail)

    def reals(self, count, what, check=None, expected=None, tail=None):
        return self._read(count, np.float64, _plain_reals, scan_real, what, check, expected, tail)

    def _block_end(self, at, numbers):
        """The end of a block from at that holds about numbers numbers: at
        white space, so that no token is split, or at the end of the file."""
        stop = at + min(BLOCK_BYTES, max(_SHORT_BLOCK, numbers * _BYTES_A_NUMBER))
        self._extend(stop)
        if stop >= len(self.data):
            return len(self.data)
        self._whole_token(stop)
        match = _NEXT_SPACE.search(self.data, stop)
        return match.start() if match else len(self.data)

    def _read(self, count, dtype, parse, scan, what, check, expected, tail):
        values = np.empty(count, dtype)
        got = 0
        while got < count:
            self._slide(WINDOW_BYTES)
            at = self.next_token()
            if at >= len(self.data):
                self.missing(at, what(got))
            need = count - got
            stop = self._block_end(at, need)
            block = self.data[at:stop]
            parsed = parse(block)
            if parsed is not None and len(parsed) > need:
                # The read ends within the block, after its need-th token.
                starts, ends = _token_bounds(block)
                parsed = parsed[:need]
                stop, last = at + int(ends[need - 1]), at + int(starts[need - 1])
            elif parsed is not None:
                last = _last_token_start(self.data, at, stop)
            if parsed is not None and (check is None or check(parsed).all()):
                values[got:got + len(parsed)] = parsed
                got += len(parsed)
                self.at, self.token_at = stop, last
                continue
            # Any other block, and one that holds a refusal, is read number by number.
            got = self._scan(values, got, count, scan, stop, what, check, expected, tail)
        return values

    def _check(self, value, k, at, check, expected, tail):
        if check is not None and not check(np.array([value]))[0]:
            self.refuse_at(at, f'expected {expected(k)}, found "{token_text(self.data, at)}"{tail(k) if tail else ""}')

    def _scan(self, values, got, count, scan, stop, what, check, expected, tail):
        """Reads numbers one by one from the cursor to the block's end."""
        while got < count:
            # (The window may grow meanwhile; offsets into it stay.)
            at = self.next_token()
            if at >= len(self.data):
                self.missing(at, what(got))
            if at >= stop:
                break
            read = scan(self.data, at)
            if read is None:
                self.missing(at, what(got))
            value, end = read
            self._check(value, got, at, check, expected, tail)
            values[got] = value
            got += 1
            self.token_at, self.at = at, end
        return got
