// Arbitrary bytes through the path a file takes in a run: the program's own
// steps from the opened file to the gray image in the loaded bitmap
// (LoadAndConvertBitmap, as main calls it: the load with its checks and the
// close, the size line, the work buffers, the 100 conversions, the counter
// line, the copy-back). Beyond what the sanitizers catch, every input must
// end as the program promises: a refused file writes exactly one error line
// and nothing on standard output; an accepted one nothing on standard error
// and exactly its size and counter lines, its info header is the file's own
// bytes after the copy-back, and every gray pixel is the scalar reference's.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bitmap/loaded_bitmap.h"
#include "gray/convert_to_gray.h"
#include "platform/api/system.h"
#include "run/load_and_convert_bitmap.h"
#include "texts/texts.h"

// "エラー：" in UTF-8, the start of every error text on Linux.
static const char kErrorPrefix[] = "\xE3\x82\xA8\xE3\x83\xA9\xE3\x83\xBC\xEF\xBC\x9A";

static const size_t kFileHeaderSize = sizeof(BITMAPFILEHEADER);

// Straight to the descriptor: stderr may be the capture stream at the time.
static void Fail(const char* what)
{
    dprintf(2, "bitmap_fuzzer: %s\n", what);
    abort();
}

// A stream that collects what is printed to it, in place of stdout or stderr.
struct Capture {
    char* text;
    size_t length;
    FILE* stream;
};

static void StartCapture(Capture* capture)
{
    capture->text = nullptr;
    capture->length = 0;
    capture->stream = open_memstream(&capture->text, &capture->length);
    if (capture->stream == nullptr)
        Fail("open_memstream failed");
}

static void EndCapture(Capture* capture)
{
    fclose(capture->stream);
}

static int IsOneErrorLine(const Capture* messages)
{
    size_t prefix = sizeof kErrorPrefix - 1;
    const char* text = messages->text;
    size_t length = messages->length;
    return length > prefix + 2 && memcmp(text, kErrorPrefix, prefix) == 0 &&
           memcmp(text + length - 2, ".\n", 2) == 0 && memchr(text, '\n', length) == text + length - 1;
}

// The size line with the loaded width and height, then the counter line: a
// decimal number and nothing after its line end.
static int AreTheSizeAndCounterLines(const Capture* lines, int width, int height)
{
    char expected[128];
    int length = snprintf(expected, sizeof expected, kTextSizeLine, width, height);
    length += snprintf(expected + length, sizeof expected - length, "counter= ");
    if (length <= 0 || lines->length <= (size_t)length + 1 || memcmp(lines->text, expected, length) != 0)
        return 0;
    const char* end = lines->text + lines->length - 1;
    if (*end != '\n')
        return 0;
    for (const char* c = lines->text + length; c < end; ++c)
        if (*c < '0' || *c > '9')
            return 0;
    return 1;
}

// What an accepted file left in the loaded bitmap and the work buffers,
// against the file's own bytes.
static void CheckConverted(const uint8_t* data, size_t size, const WorkBuffers* buffers)
{
    // The display hands the info header the file declares to the system,
    // and after a 40-byte one the colour masks (BI_BITFIELDS 3: 12 bytes,
    // BI_ALPHABITFIELDS 6: 16): the file must hold all of it, and the
    // copy-back must have left every byte of it as the file has it.
    const size_t infoSize = sizeof(BITMAPINFOHEADER);
    if (size < kFileHeaderSize + infoSize)
        Fail("a file too short for its info header was accepted");
    BITMAPFILEHEADER fileHeader;
    memcpy(&fileHeader, data, sizeof fileHeader);
    uint64_t headerSize = g_bitmapInfo->biSize > infoSize ? g_bitmapInfo->biSize
                          : g_bitmapInfo->biSize != infoSize               ? infoSize
                          : g_bitmapInfo->biCompression == BI_BITFIELDS    ? infoSize + 12
                          : g_bitmapInfo->biCompression == 6               ? infoSize + 16
                                                                           : infoSize;
    if (kFileHeaderSize + headerSize > fileHeader.bfSize)
        Fail("an info header or masks longer than the body were accepted");
    if (memcmp(g_bitmapInfo, data + kFileHeaderSize, headerSize) != 0)
        Fail("the gray pixels overwrote the info header or its masks");

    const DWORD offBits = fileHeader.bfOffBits;
    if ((const uint8_t*)g_bitmapBits != (const uint8_t*)g_bitmapInfo + offBits - kFileHeaderSize)
        Fail("the pixels are not where the file header puts them");
    if (offBits > size || buffers->size > size - offBits)
        Fail("the pixels of an accepted file go past its end");
    if (memcmp(buffers->source, data + offBits, buffers->size) != 0)
        Fail("the conversions' source is not the file's pixels");

    Pixel32* expected = (Pixel32*)_aligned_malloc(buffers->size, 16);
    if (expected == nullptr)
        Fail("no memory for the expected gray pixels");
    ConvertToGrayReference(buffers->source, expected, g_bitmapInfo->biWidth, g_bitmapInfo->biHeight);
    if (memcmp(expected, buffers->destination, buffers->size) != 0)
        Fail("a gray pixel differs from the scalar reference");
    if (memcmp(expected, g_bitmapBits, buffers->size) != 0)
        Fail("the loaded bitmap does not hold the gray pixels");
    _aligned_free(expected);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // fmemopen only reads through its buffer in "rb" mode. The load closes it.
    FILE* file = fmemopen((void*)data, size, "rb");
    if (file == nullptr)
        Fail("fmemopen failed");

    // What the steps print is caught here to be checked. Sanitizer reports
    // write to the descriptor and still show.
    Capture lines, messages;
    StartCapture(&lines);
    StartCapture(&messages);
    FILE* console = stdout;
    FILE* errors = stderr;
    stdout = lines.stream;
    stderr = messages.stream;
    WorkBuffers buffers;
    int accepted = LoadAndConvertBitmap(file, &buffers);
    stdout = console;
    stderr = errors;
    EndCapture(&lines);
    EndCapture(&messages);

    if (accepted) {
        if (messages.length != 0)
            Fail("an accepted image wrote to the standard error stream");
        if (!AreTheSizeAndCounterLines(&lines, g_bitmapInfo->biWidth, g_bitmapInfo->biHeight))
            Fail("an accepted image did not write exactly its size and counter lines");
        CheckConverted(data, size, &buffers);
        FreeWorkBuffers(&buffers);
        FreeLoadedBitmap();
    } else {
        if (!IsOneErrorLine(&messages))
            Fail("a refused file did not end in exactly one error line");
        if (lines.length != 0)
            Fail("a refused file wrote to the standard output stream");
        if (g_bitmapInfo != nullptr || g_bitmapBits != nullptr)
            Fail("a refused file left the loaded bitmap behind");
    }
    free(lines.text);
    free(messages.text);
    return 0;
}
