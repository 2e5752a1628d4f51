#include "platform/runtime.h"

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
