/*
 * Keeps one bitmap in a single heap block that both globals point into. Loading does not release
 * an earlier block, so FreeLoadedBitmap must run between loads.
 */
#include "bitmap/loaded_bitmap.h"

#include <stdlib.h>

#include "bitmap/read_bitmap.h"
#include "texts/print_text.h"
#include "texts/texts.h"

BITMAPINFOHEADER* g_bitmapInfo = nullptr;
Pixel32* g_bitmapBits = nullptr;

FILE* OpenBitmapFile(const _TCHAR* path)
{
    FILE* file = _tfsopen(path, _T("rb"), _SH_DENYNO);
    if (file == nullptr)
        PrintText(stderr, kTextOpenFailed);
    return file;
}

static int ReadLoadedBitmap(FILE* file)
{
    BITMAPFILEHEADER header;
    if (!ReadBitmapFileHeader(file, &header))
        return 0;
    // Cannot wrap: ReadBitmapFileHeader has refused any bfSize below 54.
    g_bitmapInfo = (BITMAPINFOHEADER*)malloc(header.bfSize - sizeof header);
    if (g_bitmapInfo == nullptr) {
        PrintText(stderr, kTextOutOfMemory);
        return 0;
    }
    if (!ReadBitmapBody(file, &header, g_bitmapInfo)) {
        FreeLoadedBitmap();
        return 0;
    }
    // bfOffBits counts from the file's start, but the block begins after the 14-byte header:
    // offset 54 is byte 40 here.
    g_bitmapBits = (Pixel32*)((char*)g_bitmapInfo + header.bfOffBits - sizeof header);
    return 1;
}

int LoadBitmapFile(FILE* file)
{
    int loaded = ReadLoadedBitmap(file);
    fclose(file);
    return loaded;
}

void FreeLoadedBitmap()
{
    free(g_bitmapInfo);
    g_bitmapInfo = nullptr;
    g_bitmapBits = nullptr;
}
