// Large arrays are filled front to back once, right after they are created:
// on a system that maps them on first touch, one fault per 4 KiB page costs
// more than the filling itself. Asking for huge pages cuts the faults 512-fold.
#pragma once

#include <cstddef>

// Advises the system to back [data, data + size) with huge pages where it can;
// a hint only, with no effect where the system has none or refuses it.
void AdviseHugePages(void* data, std::size_t size);
