"""Memory advice for the large arrays that a reader fills."""

import ctypes
import mmap

_HUGE_PAGE = 2 << 20
_madvise = None
if hasattr(mmap, "MADV_HUGEPAGE"):
    try:
        _madvise = ctypes.CDLL(None, use_errno=True).madvise
        _madvise.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
    except (OSError, AttributeError, TypeError):
        _madvise = None


def ask_for_huge_pages(values):
    """Asks Linux to back a large array with huge pages before it is first
    written: the first touch of fresh memory costs the system per page, and a
    2 MiB page takes one fault where 4 KiB pages take 512. Where the system
    does not take the advice (or has none to take), nothing changes."""
    if _madvise is None or values.nbytes < 2 * _HUGE_PAGE:
        return
    start = values.ctypes.data
    first = -(-start // _HUGE_PAGE) * _HUGE_PAGE
    last = (start + values.nbytes) // _HUGE_PAGE * _HUGE_PAGE
    _madvise(first, last - first, mmap.MADV_HUGEPAGE)
