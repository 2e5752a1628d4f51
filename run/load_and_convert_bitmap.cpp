#include "run/load_and_convert_bitmap.h"

#include <string.h>

#ifdef _MSC_VER
#include <intrin.h>
#else
#include <x86intrin.h>
#endif

#include "bitmap/loaded_bitmap.h"
#include "gray/convert_to_gray.h"
#include "texts/print_text.h"
#include "texts/texts.h"

static const int kConversionCount = 100;

int LoadAndConvertBitmap(FILE* file, WorkBuffers* buffers)
{
    if (!LoadBitmapFile(file))
        return 0;

    PrintText(stdout, kTextSizeLine, (int)g_bitmapInfo->biWidth, (int)g_bitmapInfo->biHeight);

    // The loader has checked that this fits in 32 bits and lies inside the body.
    if (!AllocateWorkBuffers((DWORD)g_bitmapInfo->biWidth * (DWORD)g_bitmapInfo->biHeight * 4, buffers)) {
        FreeLoadedBitmap();
        return 0;
    }
    memcpy(buffers->source, g_bitmapBits, buffers->size);

    // Nothing but the conversions between the two readings.
    unsigned long long start = __rdtsc();
    for (int i = 0; i < kConversionCount; ++i)
        ConvertToGray(buffers->source, buffers->destination, g_bitmapInfo->biWidth, g_bitmapInfo->biHeight);
    unsigned long long end = __rdtsc();

    // The counter may be read on two processors whose counters differ, so
    // the distance is taken whichever way round it came out.
    unsigned long long elapsed = end > start ? end - start : start - end;
    PrintText(stdout, kTextCounterLine, elapsed);

    memcpy(g_bitmapBits, buffers->destination, buffers->size);
    return 1;
}
