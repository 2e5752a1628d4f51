#include "bitmap/loaded_bitmap.h"

#include <stdlib.h>

BITMAPINFOHEADER* g_bitmapInfo = nullptr;
Pixel32* g_bitmapBits = nullptr;

void FreeLoadedBitmap()
{
    free(g_bitmapInfo);
    g_bitmapInfo = nullptr;
    g_bitmapBits = nullptr;
}
