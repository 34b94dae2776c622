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
    allowed = np.zeros(256, bool)
    allowed[list(characters + WHITE_SPACE)] = True
    return ~allowed


_NOT_INTEGER_BYTE = _byte_set(b"0123456789+-")
_NOT_REAL_BYTE = _byte_set(b"0123456789+-.eEnaiftyNAIFTY")
_OCTAL = re.compile(rb"[ \t\n\v\f\r+-]0[0-9]")
_OCTAL_FIRST = re.compile(rb"[+-]?0[0-9]")
_NEGATIVE_NAN = re.compile(rb"-[nN]")


def _numpy_parse(block, dtype):
    """Every number of block, or None where numpy cannot read it to its end."""
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        try:
            return np.fromstring(block, dtype=dtype, sep=" ")
        except (DeprecationWarning, ValueError):
            return None


def _plain_integers(block):
    if _NOT_INTEGER_BYTE[np.frombuffer(block, np.uint8)].any():
        return None
    if _OCTAL_FIRST.match(block) or _OCTAL.search(block):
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


# Bytes of text handled at a time, and at least for a short read.
BLOCK_BYTES = 1 << 20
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
    """A case file's text, read front to back as the converter reads it.

    Each read names what its numbers are for messages (what(k), the k-th of
    the read, 0-based) and may give a check: check(values) a bool array of
    the values that their field allows, refused otherwise with
    expected(k) (the words after "expected") and tail(k) after the token."""

    def __init__(self, path, data):
        self.path = str(path)
        self.data = data
        self.at = 0
        # Where the last number read began.
        self.token_at = 0

    # -- messages --

    def line_at(self, at):
        return self.data.count(b"\n", 0, at) + 1

    def last_line(self):
        lines = self.data.count(b"\n") + 1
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
        """The offset of the next token, or the file's length at its end."""
        match = _NEXT_TOKEN.search(self.data, self.at)
        return match.start() if match else len(self.data)

    # -- reads --

    def integers(self, count, what, check=None, expected=None, tail=None):
        return self._read(count, np.int64, _plain_integers, scan_integer, what, check, expected, tail)

    def reals(self, count, what, check=None, expected=None, tail=None):
        return self._read(count, np.float64, _plain_reals, scan_real, what, check, expected, tail)

    def _block_end(self, at, numbers):
        """The end of a block from at that holds about numbers numbers: at
        white space, so that no token is split, or at the end of the file."""
        stop = at + min(BLOCK_BYTES, max(_SHORT_BLOCK, numbers * _BYTES_A_NUMBER))
        if stop >= len(self.data):
            return len(self.data)
        match = _NEXT_SPACE.search(self.data, stop)
        return match.start() if match else len(self.data)

    def _read(self, count, dtype, parse, scan, what, check, expected, tail):
        values = np.empty(count, dtype)
        got = 0
        while got < count:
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
        data = self.data
        while got < count:
            at = self.next_token()
            if at >= len(data):
                self.missing(at, what(got))
            if at >= stop:
                break
            read = scan(data, at)
            if read is None:
                self.missing(at, what(got))
            value, end = read
            self._check(value, got, at, check, expected, tail)
            values[got] = value
            got += 1
            self.token_at, self.at = at, end
        return got
