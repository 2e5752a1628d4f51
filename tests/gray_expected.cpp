// The gray image that the program's window must show for a bitmap file, for
// the window tests to compare with a screenshot:
//
//   gray_expected FILE.bmp
//
// writes to standard output, and nothing else, width x height pixels of 3
// bytes each, red, green, blue, in rows from the top of the picture down
// (the file holds them from the bottom up), the gray values being
// ConvertToGrayReference's. Status 0; or status 1 and one line on standard
// error for a file that is not a 32-bit BMP the program shows (width a
// positive multiple of 4, positive height, pixels inside the file). The file
// is read on its own, not through the program's loader, so that a fault of
// the loader shows as a difference.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "gray/convert_to_gray.h"
#include "platform/api/system.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static int Refuse(const char* path, const char* why)
{
    fprintf(stderr, "gray_expected: %s: %s\n", path, why);
    return 1;
}

static uint32_t ReadLittleEndian(const std::vector<uint8_t>& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[at + i];
    return value;
}

static bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr)
        return false;
    uint8_t block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0)
        bytes->insert(bytes->end(), block, block + got);
    bool complete = !ferror(file);
    fclose(file);
    return complete;
}

static bool WriteRows(const Pixel32* gray, int width, int height)
{
    std::vector<uint8_t> row((size_t)width * 3);
    for (int y = height - 1; y >= 0; --y) {
        const Pixel32* line = gray + (size_t)y * width;
        for (int x = 0; x < width; ++x) {
            row[x * 3] = line[x].red;
            row[x * 3 + 1] = line[x].green;
            row[x * 3 + 2] = line[x].blue;
        }
        if (fwrite(row.data(), 1, row.size(), stdout) != row.size())
            return false;
    }
    return fflush(stdout) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fputs("usage: gray_expected FILE.bmp\n", stderr);
        return 1;
    }
    const char* path = argv[1];
#ifdef _WIN32
    // Pixel bytes, not text: no line feed may become a carriage return and
    // a line feed.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file))
        return Refuse(path, "cannot be read");
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M')
        return Refuse(path, "not a BMP file");
    const uint32_t offset = ReadLittleEndian(file, 10, 4);
    const int32_t width = (int32_t)ReadLittleEndian(file, 18, 4);
    const int32_t height = (int32_t)ReadLittleEndian(file, 22, 4);
    if (ReadLittleEndian(file, 28, 2) != 32)
        return Refuse(path, "not 32 bits per pixel");
    if (width <= 0 || width % 4 != 0 || height <= 0)
        return Refuse(path, "width not a positive multiple of 4, or height not positive");
    const uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
    if (bytes > 0x7FFFFFFF || offset + bytes > file.size())
        return Refuse(path, "pixels not inside the file");

    // Both arrays 16-byte aligned, as the kernels' contract has them.
    Pixel32* source = (Pixel32*)_aligned_malloc((size_t)bytes, 16);
    Pixel32* gray = (Pixel32*)_aligned_malloc((size_t)bytes, 16);
    int status = 0;
    if (source == nullptr || gray == nullptr) {
        status = Refuse(path, "no memory for the pixels");
    } else {
        memcpy(source, file.data() + offset, (size_t)bytes);
        ConvertToGrayReference(source, gray, width, height);
        if (!WriteRows(gray, width, height))
            status = Refuse(path, "standard output could not be written");
    }
    _aligned_free(source);
    _aligned_free(gray);
    return status;
}
