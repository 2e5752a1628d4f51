#include "run/work_buffers.h"

#include <stdio.h>

#include "texts/print_text.h"
#include "texts/texts.h"

int AllocateWorkBuffers(DWORD size, Pixel32** source, Pixel32** destination)
{
    *source = (Pixel32*)_aligned_malloc(size, 16);
    *destination = (Pixel32*)_aligned_malloc(size, 16);
    if (*source == nullptr || *destination == nullptr) {
        PrintText(stderr, kTextOutOfMemory);
        FreeWorkBuffers(*source, *destination);
        return 0;
    }
    return 1;
}

void FreeWorkBuffers(Pixel32* source, Pixel32* destination)
{
    _aligned_free(source);
    _aligned_free(destination);
}
