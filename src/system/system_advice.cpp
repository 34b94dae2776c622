/*
 * Passes hints on memory and file use to Linux; their results are ignored, since a refused hint
 * costs only speed.
 */
#include "system/system_advice.h"

#include <cstdint>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#endif

void AdviseHugePages(void* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole 2 MiB extents can be huge pages; the advice must start on a page.
  constexpr std::uintptr_t Huge = std::uintptr_t{2} << 20;
  constexpr std::uintptr_t Page = 4096;
  if (size < Huge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start rounds up and the end down, so the advice stays inside the caller's bytes: 0x1010
  // becomes 0x2000.
  const std::uintptr_t first = (begin + Page - 1) & ~(Page - 1);
  const std::uintptr_t end = (begin + size) & ~(Page - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

void AdviseReadOnce(std::FILE* file) {
#if defined(__linux__)
  // Offset 0 with length 0 covers the whole file.
  posix_fadvise(fileno(file), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)file;
#endif
}
