#include "system/scratch_memory.h"

#include <cstdint>
#include <utility>

#include "system/system_advice.h"

ScratchBlock MakeScratch(std::size_t size, std::size_t touched) {
  // A huge page's worth more than asked for, of which only the aligned part
  // is ever touched.
  auto storage = std::make_shared_for_overwrite<unsigned char[]>(size + HugePageBytes);
  const auto start = reinterpret_cast<std::uintptr_t>(storage.get());
  const std::uintptr_t aligned = (start + HugePageBytes - 1) & ~std::uintptr_t{HugePageBytes - 1};
  unsigned char* data = storage.get() + (aligned - start);
  const std::size_t huge = (touched < size ? touched : size) & ~(HugePageBytes - 1);
  if (huge != 0) AdviseHugePages(data, huge);
  return ScratchBlock{std::move(storage), data, size};
}
