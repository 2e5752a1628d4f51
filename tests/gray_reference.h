// The definition the kernel must equal, one pixel at a time: each product and
// each sum rounded to single precision (the build keeps float arithmetic in
// SSE registers and unfused), the sums grouped as (B + G) + (R + A), and the
// result rounded to nearest, ties to even.
#pragma once

#include <cmath>
#include <cstdint>

#include "bitmap/pixel32.h"
#include "gray/gray_weights.h"

inline float ReferenceGrayValue(Pixel32 pixel)
{
    float blue = (float)pixel.blue * kGrayWeights[0];
    float green = (float)pixel.green * kGrayWeights[1];
    float red = (float)pixel.red * kGrayWeights[2];
    float reserved = (float)pixel.reserved * kGrayWeights[3];
    return (blue + green) + (red + reserved);
}

inline uint8_t ReferenceGray(Pixel32 pixel)
{
    return (uint8_t)std::nearbyint(ReferenceGrayValue(pixel));
}
