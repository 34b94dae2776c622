// Advice to the operating system about memory and files that the run uses in
// one known way; hints only, with no effect where the system has none.
#pragma once

#include <cstddef>
#include <cstdio>

// Large arrays are filled front to back once, right after they are created:
// on a system that maps memory on first touch, one fault per 4 KiB page costs
// more than the filling itself. Advises backing [data, data + size) with huge
// pages where it can, which cuts the faults 512-fold.
void AdviseHugePages(void* data, std::size_t size);

// A case file is read once, front to back: advises reading far ahead.
void AdviseReadOnce(std::FILE* file);
