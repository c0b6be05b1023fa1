#pragma once
// Large aligned blocks straight from the system, for the record store's columns.
//
// Contract:
// - allocateAligned returns Size bytes (Size a multiple of Alignment, Alignment a power of two
//   of at least the page size) starting on an Alignment boundary, or nullptr when the system
//   has no memory for it. The bytes read as zero on Linux (fresh pages), are unspecified
//   elsewhere. freeAligned takes back what allocateAligned gave, with the same Size.
// - Linux: mapped from the system, not the heap, so a freed block goes back to the system at
//   once (from the heap a grown column's old array could stay resident for as long as the
//   program runs), with transparent huge pages asked for. Windows: the C runtime's aligned
//   heap. Elsewhere: std::aligned_alloc.
//
// Threading: any thread; no state of its own.

#include <cstddef>

namespace platform {

void *allocateAligned(std::size_t Size, std::size_t Alignment);
void freeAligned(void *Block, std::size_t Size) noexcept;

} // namespace platform
