#include <stdint.h>
#include <stdio.h>

#include "bitmap/read_bitmap.h"
#include "texts/print_text.h"
#include "texts/texts.h"

static const WORD kBitmapSignature = 0x4D42; // "BM"
static const DWORD kFileHeaderSize = sizeof(BITMAPFILEHEADER);
// The display hands the body to the system as a BITMAPINFO, so the body must
// hold a whole info header, and the pixels must not start inside it: the gray
// copy-back would overwrite the fields the display reads.
static const DWORD kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
// The 12-byte OS/2 header has 16-bit sizes and knows 1, 4, 8 and 24 bits per
// pixel only. Read as an info header, its pixels would be taken for the bit
// count and the sizes, and the refusal would depend on them.
static const DWORD kCoreHeaderSize = 12;
// After a 40-byte info header, a file with colour masks carries them next:
// red, green and blue (BI_BITFIELDS), and alpha too (BI_ALPHABITFIELDS, which
// the Windows headers need not name). The display reads them there, so the
// pixels must not start among them either.
static const DWORD kAlphaBitFields = 6;
static const DWORD kMaskSize = 4;

// Every refusal is one line on standard error and a 0 for the caller.
static int RefuseBitmap(const char* message)
{
    PrintText(stderr, message);
    return 0;
}

static int ReadBitmapBlock(FILE* file, void* block, size_t size)
{
    return size > 0 && fread(block, 1, size, file) == size;
}

// The bytes from the current position to the end, or -1 when the file cannot
// seek (a pipe), in which case the block read itself finds a short file.
static long long ReadBitmapRemainingBytes(FILE* file)
{
    long long here = _ftelli64(file);
    if (here < 0 || _fseeki64(file, 0, SEEK_END) != 0)
        return -1;
    long long end = _ftelli64(file);
    if (_fseeki64(file, here, SEEK_SET) != 0)
        return -1;
    return end < here ? -1 : end - here;
}

// The run copies and converts the pixels in blocks whose size it computes
// in 32 bits, so the image's byte size must fit there; the product is taken
// in 64 bits, where two positive 32-bit factors cannot wrap.
static int IsPixelByteSizeInRange(LONG width, LONG height, uint64_t* pixelBytes)
{
    *pixelBytes = (uint64_t)width * (uint64_t)height * 4;
    return *pixelBytes <= UINT32_MAX;
}

// The first file offset the pixels may start at: past the file header, the
// info header the file declares (never less than the 40 bytes the display
// hands to the system) and the colour masks that follow a 40-byte one. A V4
// or V5 header holds its masks itself, and the display reads it whole. Taken
// in 64 bits: a biSize near 4 GiB would wrap in 32.
static uint64_t EarliestPixelOffset(const BITMAPINFOHEADER* info)
{
    if (info->biSize != sizeof(BITMAPINFOHEADER))
        return info->biSize > sizeof(BITMAPINFOHEADER) ? (uint64_t)kFileHeaderSize + info->biSize : kHeadersSize;
    if (info->biCompression == BI_BITFIELDS)
        return kHeadersSize + 3 * kMaskSize;
    if (info->biCompression == kAlphaBitFields)
        return kHeadersSize + 4 * kMaskSize;
    return kHeadersSize;
}

int ReadBitmapFileHeader(FILE* file, BITMAPFILEHEADER* header)
{
    if (!ReadBitmapBlock(file, header, kFileHeaderSize))
        return RefuseBitmap(kTextReadFailed);
    if (header->bfType != kBitmapSignature)
        return RefuseBitmap(kTextNotBitmap);
    // Refused here, before the caller allocates bfSize - 14 bytes on the
    // header's word: a body that cannot hold the info header, or one longer
    // than the file, could only end in a failed read.
    long long remaining = ReadBitmapRemainingBytes(file);
    if (header->bfSize < kHeadersSize ||
        (remaining >= 0 && header->bfSize - kFileHeaderSize > (unsigned long long)remaining))
        return RefuseBitmap(kTextReadFailed);
    return 1;
}

int ReadBitmapBody(FILE* file, const BITMAPFILEHEADER* header, void* body)
{
    DWORD bodySize = header->bfSize - kFileHeaderSize;
    if (!ReadBitmapBlock(file, body, bodySize))
        return RefuseBitmap(kTextReadFailed);
    const BITMAPINFOHEADER* info = (const BITMAPINFOHEADER*)body;
    if (info->biSize == kCoreHeaderSize || info->biBitCount != 32)
        return RefuseBitmap(kTextNot32Bit);
    if (info->biWidth % 4 != 0)
        return RefuseBitmap(kTextWidthNotMultipleOf4);
    if (info->biWidth <= 0 || info->biHeight <= 0)
        return RefuseBitmap(kTextSizeNotPositive);
    uint64_t pixelBytes;
    if (!IsPixelByteSizeInRange(info->biWidth, info->biHeight, &pixelBytes))
        return RefuseBitmap(kTextImageTooLarge);
    // An info header longer than the body is one the system would read past
    // the block's end; no pixel offset can lie after it inside the file.
    uint64_t earliestOffset = EarliestPixelOffset(info);
    if (earliestOffset > header->bfSize || header->bfOffBits < earliestOffset)
        return RefuseBitmap(kTextPixelOffsetInvalid);
    if ((uint64_t)header->bfOffBits - kFileHeaderSize + pixelBytes > bodySize)
        return RefuseBitmap(kTextPixelsOutsideFile);
    return 1;
}
