"""Reads at given offsets of a file: the one seam through which the piece
reader reads. Where the system has positioned reads (os.preadv, os.pread on
Unix) they are used; elsewhere (Windows) a seek and a read on the reader's own
handle give the same bytes."""

import os
import sys

import numpy as np

_LITTLE_ENDIAN = sys.byteorder == "little"


class PositionedFile:
    """A file opened for reads at offsets; use it in a with statement."""

    def __init__(self, path):
        self._file = open(path, "rb", buffering=0)
        self.size = os.fstat(self._file.fileno()).st_size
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
        file had for it (fewer only at its end)."""
        done = 0
        while done < len(view):
            got = self._read_some(view[done:], at + done)
            if not got:
                break
            done += got
        return done

    def read(self, at, count):
        """Up to count bytes from byte at, fewer where the file ends first."""
        buffer = bytearray(count)
        return bytes(buffer[:self.fill(memoryview(buffer), at)])

    def read_into(self, array, at):
        """Fills array's bytes from byte at, little-endian values as the
        layouts store them, with no copy on the way."""
        view = memoryview(array.reshape(-1)).cast("B")
        done = self.fill(view, at)
        if done < len(view):
            raise OSError(f"the file ended {done} bytes into a read of {len(view)} at byte {at}")
        if not _LITTLE_ENDIAN:
            array.byteswap(inplace=True)


def as_bytes(data):
    """A read(at, count) over bytes already in memory (a mapped file)."""
    return lambda at, count: bytes(np.asarray(data[at:at + count]))
