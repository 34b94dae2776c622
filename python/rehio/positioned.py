"""Reads at given offsets of a file: the one seam through which the readers
read. Only a regular file is read, and it is found so without waiting on it:
a FIFO at its name would hold a plain open until something writes it, which
may be never. Nothing is mapped into memory, where a file cut short under
the reader would kill the process: every read is an ordinary one, and a read
that comes back short inside the length the file had when it was opened, or
a file whose length or time of change is not the same at the end, is an
error that names it. Where the system has positioned reads (os.preadv,
os.pread on Unix) they are used; elsewhere (Windows) a seek and a read on the
reader's own handle give the same bytes."""

import errno
import os
import stat
import sys

_LITTLE_ENDIAN = sys.byteorder == "little"
# Opens that never wait (on a FIFO) and hand the file to no child process.
_OPEN_FLAGS = (os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0) |
               getattr(os, "O_CLOEXEC", 0) | getattr(os, "O_BINARY", 0))
CHANGED = "changed while it was read"


class RehFileError(OSError):
    """A file that cannot be read as a whole: not a regular file, or changed
    while it was read. Its text is "FILE: REASON", as reh-inspect words it."""

    def __init__(self, path, reason, code=errno.EIO):
        super().__init__(code, reason, str(path))

    def __str__(self):
        return f"{self.filename}: {self.strerror}"


def _identity(status):
    return status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns


def open_regular(path):
    """A descriptor of path open for reading, and its status, where path is a
    regular file; RehFileError where it is a directory or no regular file (a
    FIFO, a device), OSError naming it where it cannot be opened."""
    number = os.open(path, _OPEN_FLAGS)
    try:
        status = os.fstat(number)
        if stat.S_ISDIR(status.st_mode):
            raise RehFileError(path, "is a directory", errno.EISDIR)
        if not stat.S_ISREG(status.st_mode):
            raise RehFileError(path, "not a regular file", errno.EINVAL)
        # Reads of a regular file never block; the flag only kept the open
        # from waiting.
        if hasattr(os, "set_blocking"):
            os.set_blocking(number, True)
    except BaseException:
        os.close(number)
        raise
    return number, status


class PositionedFile:
    """A regular file opened for reads at offsets; use it in a with statement."""

    def __init__(self, path):
        self.path = str(path)
        number, status = open_regular(self.path)
        self._file = os.fdopen(number, "rb", buffering=0)
        self.size = status.st_size
        self._identity = _identity(status)
        # Looked up when the file is opened, so that a process without them
        # (or a test that takes them away) reads the other way.
        self._preadv = getattr(os, "preadv", None)
        self._pread = getattr(os, "pread", None)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    def close(self):
        self._file.close()

    def changed(self):
        """Whether the file is no longer as it was opened: its length or its
        time of last change differ, or it is another file."""
        return _identity(os.fstat(self._file.fileno())) != self._identity

    def check_unchanged(self):
        """Raises RehFileError where the file changed since it was opened."""
        if self.changed():
            raise RehFileError(self.path, CHANGED)

    def _read_some(self, view, at):
        if self._preadv is not None:
            return self._preadv(self._file.fileno(), [view], at)
        if self._pread is not None:
            data = self._pread(self._file.fileno(), len(view), at)
            view[:len(data)] = data
            return len(data)
        self._file.seek(at)
        return self._file.readinto(view) or 0

    def fill(self, view, at):
        """Fills the byte view from byte at on; returns how many bytes the
        file had for it: fewer only past the length the file had when it was
        opened. A file that ends sooner was cut while it was read."""
        done = 0
        while done < len(view):
            try:
                got = self._read_some(view[done:], at + done)
            except OSError as error:
                if error.filename is None:
                    error.filename = self.path
                raise
            if not got:
                break
            done += got
        if done < len(view) and at + done < self.size:
            raise RehFileError(self.path, CHANGED)
        return done

    def read(self, at, count):
        """Up to count bytes from byte at, fewer where the file ends first,
        as a bytearray."""
        buffer = bytearray(max(0, min(count, self.size - at)))
        self.fill(memoryview(buffer), at)
        return buffer

    def read_bytes(self, at, count):
        """read, as bytes, without a copy where the system reads at offsets."""
        count = max(0, min(count, self.size - at))
        if self._pread is None:
            return bytes(self.read(at, count))
        try:
            data = self._pread(self._file.fileno(), count, at)
        except OSError as error:
            if error.filename is None:
                error.filename = self.path
            raise
        if len(data) < count:
            data += bytes(self.read(at + len(data), count - len(data)))
        return data

    def read_into(self, array, at):
        """Fills array's bytes from byte at, little-endian values as the
        layouts store them, with no copy on the way; every byte must lie in
        the file."""
        view = memoryview(array.reshape(-1)).cast("B")
        if self.fill(view, at) < len(view):
            raise RehFileError(self.path, CHANGED)
        if not _LITTLE_ENDIAN:
            array.byteswap(inplace=True)

