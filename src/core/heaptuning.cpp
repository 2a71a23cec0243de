#include "heaptuning.h"

#include <cstdlib> // defines __GLIBC__ where glibc is the C library
#if defined(__GLIBC__)
#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr int TrimThreshold = 4 << 20;
constexpr int MmapThreshold = 128 << 10;
constexpr int StartupStretch = 32 << 20;

} // namespace

void keepHeapWarm() {
#if defined(__GLIBC__)
    // Free space at the top of the heap up to this much is kept rather than trimmed.
    mallopt(M_TRIM_THRESHOLD, TrimThreshold);
    // Setting it also fixes the mmap threshold (glibc stops adapting both); keep glibc's
    // default so large blocks (the trend's history) are still mapped and given back whole.
    mallopt(M_MMAP_THRESHOLD, MmapThreshold);
#endif
}

void beginStartupHeap() {
#if defined(__GLIBC__)
    // Kept whole until endStartupHeap, large blocks included.
    mallopt(M_TRIM_THRESHOLD, StartupStretch + TrimThreshold);
    mallopt(M_MMAP_THRESHOLD, StartupStretch);
    // One block nearly the stretch's size makes the heap take it in one step (if its top has
    // not that much free already); once freed, its space is the heap's free top.
    constexpr std::size_t size = StartupStretch - (1 << 20);
    char* volatile block = static_cast<char*>(malloc(size)); // volatile: not elided
    if (!block) return;
    // Whole 2 MiB pages only: below the block the heap is already in use in 4 KiB ones.
    constexpr std::uintptr_t large = 2u << 20;
    const auto from = (reinterpret_cast<std::uintptr_t>(block) + large - 1) & ~(large - 1);
    const auto top = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (top > from) madvise(reinterpret_cast<void*>(from), top - from, MADV_HUGEPAGE);
    free(block);
#endif
}

void endStartupHeap() {
    keepHeapWarm();
}
