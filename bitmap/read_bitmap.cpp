#include <stdint.h>
#include <stdio.h>

#include "bitmap/loaded_bitmap.h"
#include "texts/texts.h"

static const WORD kBitmapSignature = 0x4D42; // "BM"
static const DWORD kFileHeaderSize = sizeof(BITMAPFILEHEADER);
// The display hands the body to the system as a BITMAPINFO, so the body must
// hold a whole info header, and the pixels must not start inside it: the gray
// copy-back would overwrite the fields the display reads.
static const DWORD kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);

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

int ReadBitmapFileHeader(FILE* file, BITMAPFILEHEADER* header)
{
    if (!ReadBitmapBlock(file, header, kFileHeaderSize)) {
        fputs(kTextReadFailed, stderr);
        return 0;
    }
    if (header->bfType != kBitmapSignature) {
        fputs(kTextNotBitmap, stderr);
        return 0;
    }
    // Refused here, before the caller allocates bfSize - 14 bytes on the
    // header's word: a body that cannot hold the info header, or one longer
    // than the file, could only end in a failed read.
    long long remaining = ReadBitmapRemainingBytes(file);
    if (header->bfSize < kHeadersSize ||
        (remaining >= 0 && header->bfSize - kFileHeaderSize > (unsigned long long)remaining)) {
        fputs(kTextReadFailed, stderr);
        return 0;
    }
    return 1;
}

int ReadBitmapBody(FILE* file, const BITMAPFILEHEADER* header, void* body)
{
    DWORD bodySize = header->bfSize - kFileHeaderSize;
    if (!ReadBitmapBlock(file, body, bodySize)) {
        fputs(kTextReadFailed, stderr);
        return 0;
    }
    const BITMAPINFOHEADER* info = (const BITMAPINFOHEADER*)body;
    if (info->biBitCount != 32) {
        fputs(kTextNot32Bit, stderr);
        return 0;
    }
    if (info->biWidth % 4 != 0) {
        fputs(kTextWidthNotMultipleOf4, stderr);
        return 0;
    }
    if (info->biWidth <= 0 || info->biHeight <= 0) {
        fputs(kTextSizeNotPositive, stderr);
        return 0;
    }
    uint64_t pixelBytes = (uint64_t)info->biWidth * (uint64_t)info->biHeight * 4;
    if (pixelBytes > UINT32_MAX) {
        fputs(kTextImageTooLarge, stderr);
        return 0;
    }
    if (header->bfOffBits < kHeadersSize) {
        fputs(kTextPixelOffsetInvalid, stderr);
        return 0;
    }
    if ((uint64_t)header->bfOffBits - kFileHeaderSize + pixelBytes > bodySize) {
        fputs(kTextPixelsOutsideFile, stderr);
        return 0;
    }
    return 1;
}
