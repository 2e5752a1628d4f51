// PLATFORM: everything but Windows.
// The runtime's allocator for aligned blocks, _aligned_malloc and
// _aligned_free, on posix_memalign.
// LIMITATIONS: the alignment must be a power of two and a multiple of the
// pointer size (the program asks for 16); no _aligned_realloc or
// _aligned_msize.
// DEPENDENCIES: POSIX posix_memalign, free.
#include "platform/api/runtime.h"

#include <stdlib.h>

void* _aligned_malloc(size_t size, size_t alignment)
{
    void* block = nullptr;
    // posix_memalign, unlike the Microsoft allocator, may give null for a
    // zero size; every caller asks for at least one byte.
    if (posix_memalign(&block, alignment, size) != 0)
        return nullptr;
    return block;
}

void _aligned_free(void* block)
{
    free(block);
}
