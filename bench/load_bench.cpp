/*
 * Writes one BMP per image size, then times two ways of reading each back: the program's loader
 * and a bare fread. Registering writes the files, so it must come before the run, and removal
 * after it; both rebuild the same paths from directory and size. A failure inside the timed loop
 * only clears a flag, which becomes a benchmark error once timing is over.
 */
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench/bench_support.h"
#include "bitmap/loaded_bitmap.h"
#include "platform/api/system.h"

static std::string BitmapPath(const std::string& directory, ImageSize size)
{
    return directory + "/" + std::to_string(size.width) + "x" + std::to_string(size.height) + ".bmp";
}

static bool WriteBitmapFile(const std::string& path, ImageSize size)
{
    const DWORD pixelBytes = (DWORD)size.width * (DWORD)size.height * 4;
    BITMAPFILEHEADER header = {};
    header.bfType = 0x4D42;
    // Pixels start at 14 + 40 = 54, the earliest offset ReadBitmapBody accepts for a 40-byte info
    // header without colour masks.
    header.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    header.bfSize = header.bfOffBits + pixelBytes;
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof info;
    info.biWidth = size.width;
    info.biHeight = size.height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biSizeImage = pixelBytes;
    WorkBuffers buffers = AllocateBenchBuffers(size);
    FILE* file = fopen(path.c_str(), "wb");
    bool written = file != nullptr && fwrite(&header, sizeof header, 1, file) == 1 &&
                   fwrite(&info, sizeof info, 1, file) == 1 &&
                   fwrite(buffers.source, pixelBytes, 1, file) == 1;
    // fclose writes out what stdio still buffers, so a full disk may show only here.
    if (file != nullptr && fclose(file) != 0)
        written = false;
    FreeWorkBuffers(&buffers);
    return written;
}

// The program's open and load of the file (file header, body block, body,
// close), and the release of the body.
static void MeasureLoad(benchmark::State& state, std::string path, double fileBytes)
{
    bool loaded = true;
    MeasureTicks(state, "ticks_per_byte", fileBytes, fileBytes, [&] {
        FILE* file = OpenBitmapFile(path.c_str());
        if (file == nullptr || !LoadBitmapFile(file))
            loaded = false;
        // A load overwrites g_bitmapInfo without freeing it, so the block must go before the next
        // iteration; after a failed open both pointers are null and this does nothing.
        FreeLoadedBitmap();
    });
    if (!loaded)
        state.SkipWithError("the loader refused the file");
}

// The least any loader can do: open, one block, one read of the whole file, close.
static void MeasureFread(benchmark::State& state, std::string path, double fileBytes)
{
    bool read = true;
    const size_t bytes = (size_t)fileBytes;
    MeasureTicks(state, "ticks_per_byte", fileBytes, fileBytes, [&] {
        FILE* file = fopen(path.c_str(), "rb");
        void* block = malloc(bytes);
        // Once false, read stays false and later turns skip the fread, but the block and file are
        // still released.
        read = read && file != nullptr && block != nullptr && fread(block, 1, bytes, file) == bytes;
        free(block);
        if (file != nullptr)
            fclose(file);
    });
    if (!read)
        state.SkipWithError("the file could not be read");
}

bool RegisterLoadBenchmarks(const std::string& directory)
{
    for (ImageSize size : kImageSizes) {
        const std::string path = BitmapPath(directory, size);
        if (!WriteBitmapFile(path, size)) {
            fprintf(stderr, "simdgray bench: cannot write %s\n", path.c_str());
            return false;
        }
        // 54 bytes of headers plus the pixels: 64×64 gives 16438.
        const double fileBytes = 54.0 + (double)size.width * size.height * 4;
        ReportFastestRepetition(
            benchmark::RegisterBenchmark(BenchmarkName("load_bitmap", size).c_str(), MeasureLoad, path, fileBytes));
        ReportFastestRepetition(
            benchmark::RegisterBenchmark(BenchmarkName("fread", size).c_str(), MeasureFread, path, fileBytes));
    }
    return true;
}

void RemoveLoadBenchmarkFiles(const std::string& directory)
{
    // Also serves after a registration that stopped halfway: removing a file that was never
    // written just fails, and the result is ignored.
    for (ImageSize size : kImageSizes)
        remove(BitmapPath(directory, size).c_str());
}
