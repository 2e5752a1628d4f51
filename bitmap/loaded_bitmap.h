// The bitmap as loaded from its file, and the two operations that load it.
#pragma once

#include <stdio.h>

#include "bitmap/pixel32.h"
#include "platform/api/system.h"

// Everything of the file after its 14-byte header, in one heap block owned by
// the run. Global because the window procedure paints from it.
extern BITMAPINFOHEADER* g_bitmapInfo;
// The first pixel inside g_bitmapInfo's block; never freed by itself.
extern Pixel32* g_bitmapBits;

// Frees the block, if any, and leaves both pointers null.
void FreeLoadedBitmap();

// Reads the 14-byte file header and checks that it starts a BMP whose body
// can hold an info header. Prints its own message; 1 on success, 0 on failure.
int ReadBitmapFileHeader(FILE* file, BITMAPFILEHEADER* header);

// Reads the bfSize - 14 bytes after the file header into body and checks that
// it is a 32-bit image the program can convert and display. Prints its own
// message; 1 on success, 0 on failure. Neither closes the file nor frees body.
int ReadBitmapBody(FILE* file, const BITMAPFILEHEADER* header, void* body);
