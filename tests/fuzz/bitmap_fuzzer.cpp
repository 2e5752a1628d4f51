// Arbitrary bytes through the path a file takes in a run: the program's own
// load (the file header and its admission checks, the body block, the body
// checks, the close), and for an accepted image the work buffers, one
// conversion and the copy-back. Beyond what the sanitizers catch, every input
// must end as the program promises: nothing on the standard error stream
// after an accepted image, exactly one error line after a refused one, an
// info header that survives the copy-back, and the gray of every pixel as the
// scalar reference has it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bitmap/loaded_bitmap.h"
#include "gray/convert_to_gray.h"
#include "platform/api/system.h"
#include "run/work_buffers.h"

// "エラー：" in UTF-8, the start of every error text on Linux.
static const char kErrorPrefix[] = "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\xEF\xBC\x9A";

// Straight to the descriptor: stderr may be the capture stream at the time.
static void Fail(const char* what)
{
    dprintf(2, "bitmap_fuzzer: %s\n", what);
    abort();
}

static void CheckGray(const Pixel32* source, const Pixel32* destination, int width, int height, DWORD size)
{
    Pixel32* expected = (Pixel32*)_aligned_malloc(size, 16);
    if (expected == nullptr)
        Fail("no memory for the expected gray pixels");
    ConvertToGrayReference(source, expected, width, height);
    if (memcmp(expected, destination, size) != 0)
        Fail("a gray pixel differs from the scalar reference");
    _aligned_free(expected);
}

// The program's load, and for an accepted image its work buffers, one
// conversion and the copy-back; 1 when the image was accepted and converted.
static int LoadAndConvert(FILE* file)
{
    if (!LoadBitmapFile(file))
        return 0;

    // The display hands the whole info header to the system; copying it reads
    // all 40 bytes, so a body too short for it shows up here.
    BITMAPINFOHEADER info = *g_bitmapInfo;
    // After a 40-byte header it reads the colour masks too (BI_BITFIELDS 3:
    // 12 bytes, BI_ALPHABITFIELDS 6: 16), which must survive as well.
    DWORD masks[4] = {};
    size_t masksSize = info.biSize != sizeof info ? 0 : info.biCompression == 3 ? 12 : info.biCompression == 6 ? 16 : 0;
    memcpy(masks, g_bitmapInfo + 1, masksSize);
    DWORD size = (DWORD)info.biWidth * (DWORD)info.biHeight * 4;
    Pixel32* source;
    Pixel32* destination;
    if (!AllocateWorkBuffers(size, &source, &destination)) {
        FreeLoadedBitmap();
        return 0;
    }
    memcpy(source, g_bitmapBits, size);
    ConvertToGray(source, destination, g_bitmapInfo->biWidth, g_bitmapInfo->biHeight);
    CheckGray(source, destination, g_bitmapInfo->biWidth, g_bitmapInfo->biHeight, size);
    memcpy(g_bitmapBits, destination, size);
    if (memcmp(&info, g_bitmapInfo, sizeof info) != 0)
        Fail("the gray pixels overwrote the info header");
    if (memcmp(masks, g_bitmapInfo + 1, masksSize) != 0)
        Fail("the gray pixels overwrote the colour masks");

    FreeLoadedBitmap();
    FreeWorkBuffers(source, destination);
    return 1;
}

static int IsOneErrorLine(const char* text, size_t length)
{
    size_t prefix = sizeof kErrorPrefix - 1;
    return length > prefix + 2 && memcmp(text, kErrorPrefix, prefix) == 0 &&
           memcmp(text + length - 2, ".\n", 2) == 0 && memchr(text, '\n', length) == text + length - 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fmemopen only reads through its buffer in "rb" mode. The load closes it.
    FILE* file = fmemopen((void*)data, size, "rb");
    if (file == nullptr)
        Fail("fmemopen failed");

    // The loader writes its messages to stderr; they are caught here to be
    // counted. Sanitizer reports write to the descriptor and still show.
    char* messages = nullptr;
    size_t messagesLength = 0;
    FILE* capture = open_memstream(&messages, &messagesLength);
    if (capture == nullptr)
        Fail("open_memstream failed");
    FILE* console = stderr;
    stderr = capture;
    int accepted = LoadAndConvert(file);
    stderr = console;
    fclose(capture);

    if (accepted && messagesLength != 0)
        Fail("an accepted image wrote to the standard error stream");
    if (!accepted && !IsOneErrorLine(messages, messagesLength))
        Fail("a refused file did not end in exactly one error line");
    free(messages);
    return 0;
}
