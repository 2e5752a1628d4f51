#include "bitmap/loaded_bitmap.h"

BITMAPINFOHEADER* g_bitmapInfo = nullptr;
Pixel32* g_bitmapBits = nullptr;
