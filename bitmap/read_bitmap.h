// The loader's two reads of an open BMP file, with their checks.
#pragma once

#include <stdio.h>

#include "platform/api/system.h"

// Reads the 14-byte file header and checks that it starts a BMP whose body
// can hold an info header. Prints its own message; 1 on success, 0 on failure.
int ReadBitmapFileHeader(FILE* file, BITMAPFILEHEADER* header);

// Reads the bfSize - 14 bytes after the file header into body and checks that
// it is a 32-bit image the program can convert and display. Prints its own
// message; 1 on success, 0 on failure. Neither closes the file nor frees body.
int ReadBitmapBody(FILE* file, const BITMAPFILEHEADER* header, void* body);
