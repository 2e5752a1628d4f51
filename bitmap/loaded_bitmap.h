// The bitmap as loaded from its file, and the load that fills it.
#pragma once

#include <stdio.h>

#include "bitmap/pixel32.h"
#include "platform/api/system.h"

// Everything of the file after its 14-byte header, in one heap block owned by
// the run. Global because the window procedure paints from it.
extern BITMAPINFOHEADER* g_bitmapInfo;
// The first pixel inside g_bitmapInfo's block; never freed by itself.
extern Pixel32* g_bitmapBits;

// Opens path (the system's form of it: UTF-16 on Windows) for reading,
// binary, shared with other readers and writers. Prints the open message and
// gives null when that fails.
FILE* OpenBitmapFile(const _TCHAR* path);

// Reads the opened file into g_bitmapInfo and sets g_bitmapBits: file header,
// body block, body. Closes the file on every path. Prints its own message
// and leaves both pointers null on failure; 1 on success, 0 on failure.
int LoadBitmapFile(FILE* file);

// Frees the block, if any, and leaves both pointers null.
void FreeLoadedBitmap();
