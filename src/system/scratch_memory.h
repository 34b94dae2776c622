// Scratch memory that a phase fills soon after making it and drops at its
// end. Fresh memory is dear where the system maps it on first touch: one
// fault per 4 KiB page costs far more than writing the page. A block that
// starts on a 2 MiB boundary, with huge pages advised, takes one fault per
// 2 MiB wherever the system has them; everything past what a phase touches
// stays untouched and costs nothing.
#pragma once

#include <cstddef>
#include <memory>

inline constexpr std::size_t HugePageBytes = std::size_t{2} << 20;

// size bytes at Data, HugePageBytes-aligned (asserted: the cell blocks find
// a member chunk's link by masking an address down to the chunk's start),
// contents unspecified; Storage owns them. Huge pages are advised for the
// 2 MiB extents of the first touched bytes, those that the phase will surely
// touch, a last extent only when at least half of it is touched: a huge page
// mostly unused would be memory that small pages never take. Throws
// std::bad_alloc when the bytes cannot be had.
struct ScratchBlock {
  std::shared_ptr<unsigned char[]> Storage;
  unsigned char* Data = nullptr;
  std::size_t Size = 0;
};

ScratchBlock MakeScratch(std::size_t size, std::size_t touched);
