// The kernel's two arrays, apart from the loaded bitmap.
#pragma once

#include "bitmap/pixel32.h"
#include "platform/api/system.h"

// source holds an unchanged copy of the loaded pixels, destination the
// kernel's gray; size bytes each.
struct WorkBuffers {
    Pixel32* source;
    Pixel32* destination;
    DWORD size;
};

// Allocates both, size bytes each on a 16-byte boundary, which the kernel's
// aligned loads and stores need and the pixels inside the loaded bitmap need
// not have. On failure prints the out-of-memory line, frees whichever was
// made and gives 0; 1 on success.
int AllocateWorkBuffers(DWORD size, WorkBuffers* buffers);

// Releases both with the aligned allocator's own release.
void FreeWorkBuffers(WorkBuffers* buffers);
