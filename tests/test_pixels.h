// Pixel arrays and comparisons shared by the kernel tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "bitmap/pixel32.h"
#include "platform/api/system.h"

// count pixels from a block aligned to 64 bytes, starting offsetPixels into
// it: an offset of 4 gives an array that is 16-byte but not 32-byte aligned,
// as the kernels' contract allows. Released with the allocator's own release.
struct AlignedPixels {
    explicit AlignedPixels(size_t count, size_t offsetPixels = 0)
        : block((Pixel32*)_aligned_malloc((count + offsetPixels) * sizeof(Pixel32), 64)),
          pixels(block + offsetPixels)
    {
        if (block == nullptr)
            throw std::bad_alloc();
    }
    ~AlignedPixels() { _aligned_free(block); }
    AlignedPixels(const AlignedPixels&) = delete;
    AlignedPixels& operator=(const AlignedPixels&) = delete;

    Pixel32* block;
    Pixel32* pixels;
};

inline Pixel32 Gray(uint8_t y)
{
    return Pixel32{y, y, y, 0};
}

inline bool SamePixel(Pixel32 a, Pixel32 b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

inline bool SamePixels(const Pixel32* a, const Pixel32* b, size_t count)
{
    return memcmp(a, b, count * sizeof(Pixel32)) == 0;
}

// A float's bits, for comparisons that must be exact.
inline uint32_t FloatBits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}
