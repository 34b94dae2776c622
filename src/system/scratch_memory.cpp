#include "system/scratch_memory.h"

#include <cassert>
#include <cstdint>
#include <utility>

#include "system/system_advice.h"

ScratchBlock MakeScratch(std::size_t size, std::size_t touched) {
  // Two huge pages' worth more than asked for: the aligned start, and room
  // for the last huge page whole. Only what the phase touches costs memory.
  auto storage = std::make_shared_for_overwrite<unsigned char[]>(size + 2 * HugePageBytes);
  const auto start = reinterpret_cast<std::uintptr_t>(storage.get());
  const std::uintptr_t aligned = (start + HugePageBytes - 1) & ~std::uintptr_t{HugePageBytes - 1};
  unsigned char* data = storage.get() + (aligned - start);
  // Callers rely on it: the cell blocks find a member chunk's link by masking
  // any address within the chunk down to the chunk's start.
  assert(reinterpret_cast<std::uintptr_t>(data) % HugePageBytes == 0);
  // The last 2 MiB extent takes a huge page when at least half of it will
  // be touched: its small pages would cost the more.
  const std::size_t sure = touched < size ? touched : size;
  const std::size_t huge = (sure + HugePageBytes / 2) & ~(HugePageBytes - 1);
  if (huge != 0) AdviseHugePages(data, huge);
  return ScratchBlock{std::move(storage), data, size};
}
