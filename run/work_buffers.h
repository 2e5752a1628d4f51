// The kernel's two arrays, apart from the loaded bitmap.
#pragma once

#include "bitmap/pixel32.h"
#include "platform/api/system.h"

// Allocates source and destination, size bytes each on a 16-byte boundary,
// which the kernel's aligned loads and stores need and the pixels inside the
// loaded bitmap need not have. On failure prints the out-of-memory line,
// frees whichever was made and gives 0; 1 on success.
int AllocateWorkBuffers(DWORD size, Pixel32** source, Pixel32** destination);

// Releases both with the aligned allocator's own release.
void FreeWorkBuffers(Pixel32* source, Pixel32* destination);
