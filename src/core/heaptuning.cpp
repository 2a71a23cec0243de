#include "heaptuning.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void keepHeapWarm() {
#if defined(__GLIBC__)
    // Free space at the top of the heap up to this much is kept rather than trimmed.
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    // Setting it also fixes the mmap threshold (glibc stops adapting both); keep glibc's
    // default so large blocks (the trend's history) are still mapped and given back whole.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
#endif
}
