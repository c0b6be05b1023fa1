#include "core/platform/AlignedMemory.h"

#include <cstdint>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#elif defined(__linux__)
#include <sys/mman.h>
#endif

namespace platform {

void *allocateAligned(std::size_t Size, std::size_t Alignment)
{
#if defined(_WIN32)
    return ::_aligned_malloc(Size, Alignment);
#elif defined(__linux__)
    // One alignment unit more is mapped to find a boundary in it; the rest is unmapped again.
    void *mapped =
        ::mmap(nullptr, Size + Alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + Alignment - 1) & ~(std::uintptr_t(Alignment) - 1);
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + Size + Alignment - (aligned + Size); tail > 0)
        ::munmap(reinterpret_cast<void *>(aligned + Size), tail);
    void *p = reinterpret_cast<void *>(aligned);
#if defined(MADV_HUGEPAGE)
    // Advice only: where huge pages are off or scarce the kernel uses small pages as usual.
    ::madvise(p, Size, MADV_HUGEPAGE);
#endif
    return p;
#else
    return std::aligned_alloc(Alignment, Size);
#endif
}

void freeAligned(void *Block, [[maybe_unused]] std::size_t Size) noexcept
{
    if (!Block)
        return;
#if defined(_WIN32)
    ::_aligned_free(Block);
#elif defined(__linux__)
    ::munmap(Block, Size);
#else
    std::free(Block);
#endif
}

} // namespace platform
