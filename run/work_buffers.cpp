/*
 * Makes and releases the pair of pixel arrays as a unit: both allocations are tried before either
 * is checked, so one failure path can hand the pair, null or not, to FreeWorkBuffers.
 */
#include "run/work_buffers.h"

#include <stdio.h>

#include "texts/print_text.h"
#include "texts/texts.h"

int AllocateWorkBuffers(DWORD size, WorkBuffers* buffers)
{
    buffers->size = size;
    buffers->source = (Pixel32*)_aligned_malloc(size, 16);
    buffers->destination = (Pixel32*)_aligned_malloc(size, 16);
    if (buffers->source == nullptr || buffers->destination == nullptr) {
        PrintText(stderr, kTextOutOfMemory);
        FreeWorkBuffers(buffers);
        return 0;
    }
    return 1;
}

void FreeWorkBuffers(WorkBuffers* buffers)
{
    _aligned_free(buffers->source);
    _aligned_free(buffers->destination);
    buffers->source = nullptr;
    buffers->destination = nullptr;
}
