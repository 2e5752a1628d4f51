#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _MSC_VER
#include <intrin.h>
#else
#include <x86intrin.h>
#endif

#include "bitmap/loaded_bitmap.h"
#include "gray/convert_to_gray.h"
#include "platform/api/system.h"
#include "texts/print_text.h"
#include "texts/texts.h"
#include "run/name_line.h"
#include "run/processor_check.h"
#include "run/work_buffers.h"
#include "ui/choose_bitmap_file.h"
#include "ui/display_phase.h"

static const size_t kPathSize = 260;
static const int kConversionCount = 100;

#ifdef _WIN32
// The runtime reports a path part too long for its buffer to the invalid
// parameter handler, whose default ends the process; the program wants the
// documented fallback instead (empty parts, ERANGE) and the run to go on.
static void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t)
{
}
#endif

static int RunSequence(int argc, char* argv[])
{
#ifdef _WIN32
    _set_invalid_parameter_handler(IgnoreInvalidParameter);
#endif
    char path[kPathSize] = "";
    if (argc >= 2) {
        size_t length = strlen(argv[1]);
        if (length >= kPathSize) {
            PrintText(stderr, kTextPathTooLong);
            return -1;
        }
        memcpy(path, argv[1], length + 1);
    } else {
        // A cancelled dialog leaves path empty, and the open below reports it.
        ChooseBitmapFile(path);
    }

    FILE* file = OpenBitmapFile(path);
    if (file == nullptr)
        return -1;
    PrintNameLine(path);
    if (!LoadBitmapFile(file))
        return -1;

    PrintText(stdout, kTextSizeLine, (int)g_bitmapInfo->biWidth, (int)g_bitmapInfo->biHeight);

    // The loader has checked that this fits in 32 bits and lies inside the body.
    DWORD size = (DWORD)g_bitmapInfo->biWidth * (DWORD)g_bitmapInfo->biHeight * 4;
    Pixel32* source;
    Pixel32* destination;
    int status = -1;
    if (AllocateWorkBuffers(size, &source, &destination)) {
        memcpy(source, g_bitmapBits, size);

        // Nothing but the conversions between the two readings.
        unsigned long long start = __rdtsc();
        for (int i = 0; i < kConversionCount; ++i)
            ConvertToGray(source, destination, g_bitmapInfo->biWidth, g_bitmapInfo->biHeight);
        unsigned long long end = __rdtsc();

        // The counter may be read on two processors whose counters differ, so
        // the distance is taken whichever way round it came out.
        unsigned long long elapsed = end > start ? end - start : start - end;
        PrintText(stdout, kTextCounterLine, elapsed);

        memcpy(g_bitmapBits, destination, size);

        if (RunDisplayPhase())
            status = 0;
        FreeWorkBuffers(source, destination);
    }

    FreeLoadedBitmap();
    return status;
}

// The lines on standard output are the run's result: when they could not all
// be written (a full disk, a closed handle), a run that has succeeded so far
// has failed. A failed run has written its one error line already, and that
// line says why it failed.
static int FlushOutputOrFail(int status)
{
    bool written = fflush(stdout) == 0 && !ferror(stdout);
    if (status == 0 && !written) {
        PrintText(stderr, kTextWriteFailed);
        return -1;
    }
    return status;
}

int main(int argc, char* argv[])
{
#ifdef _MSC_VER
    // Elsewhere a constructor has checked already, before any static
    // initialiser (see run/processor_check.cpp).
    if (!CheckProcessor())
        return -1;
#endif
    return FlushOutputOrFail(RunSequence(argc, argv));
}
