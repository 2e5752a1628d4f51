/*
 * Decides whether an image is large enough for a kernel's streaming form. ChooseStores compares
 * the image's size with the last-level cache, which is read from the system's cache listing on
 * first use and then kept.
 */
#include "kernels/streaming_stores.h"

#include <stdio.h>

#include <string>

// A number and its unit's letter, as the files hold them; false when the
// file is absent or holds something else.
static bool ReadSizedNumber(const std::string& path, unsigned long long* value, char* unit)
{
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    *unit = '\0';
    // "32768K" gives 32768 and 'K'; a number with nothing after it still counts, leaving the unit
    // as NUL.
    const int read = fscanf(file, "%llu%c", value, unit);
    fclose(file);
    return read >= 1;
}

size_t ReadLastLevelCacheBytes(const char* directory)
{
    unsigned long long bestLevel = 0, bestBytes = 0;
    // The indices run from 0 without gaps.
    for (int index = 0;; ++index) {
        const std::string prefix = std::string(directory) + "/index" + std::to_string(index) + "/";
        unsigned long long level, size;
        char unit;
        if (!ReadSizedNumber(prefix + "level", &level, &unit))
            break;
        // A missing size skips this cache alone, whereas a missing level ends the listing.
        if (!ReadSizedNumber(prefix + "size", &size, &unit))
            continue;
        if (unit == 'K')
            size <<= 10;
        else if (unit == 'M')
            size <<= 20;
        // Among caches of the same level the larger wins, whatever their order.
        if (level > bestLevel || (level == bestLevel && size > bestBytes)) {
            bestLevel = level;
            bestBytes = size;
        }
    }
    return (size_t)bestBytes;
}

size_t LastLevelCacheBytes()
{
    static const size_t bytes = ReadLastLevelCacheBytes("/sys/devices/system/cpu/cpu0/cache");
    return bytes;
}

bool StreamsStores(size_t pixels, size_t cacheBytes)
{
    // An exact fit does not stream: with 4-byte pixels and 32 MiB, streaming starts at 4194305
    // pixels.
    return cacheBytes != 0 && pixels * 2 * sizeof(Pixel32) > cacheBytes;
}

ConvertFunction* ChooseStores(const KernelRow& kernel, size_t pixels)
{
    if (kernel.convertStreaming != nullptr && StreamsStores(pixels, LastLevelCacheBytes()))
        return kernel.convertStreaming;
    return kernel.convert;
}
