// Built without auto-vectorisation, or the compiler would turn this back
// into a SIMD kernel and the comparison would measure nothing.
#include "bench/gray_kernels.h"

#include <xmmintrin.h>

#include "gray/gray_weights.h"

void ConvertToGrayScalar(const Pixel32* source, Pixel32* destination, int width, int height)
{
    const int pixels = width * height / 4 * 4;
    for (int i = 0; i < pixels; ++i) {
        const Pixel32 p = source[i];
        // A * 0 is +0 for every byte and adding it to R * wR changes nothing,
        // so the reserved byte is left out of the sum.
        float sum = ((float)p.blue * kGrayWeights[0] + (float)p.green * kGrayWeights[1]) +
                    (float)p.red * kGrayWeights[2];
        // CVTSS2SI rounds in the current mode, to nearest even, as CVTPS2DQ does.
        uint8_t y = (uint8_t)_mm_cvtss_si32(_mm_set_ss(sum));
        destination[i] = Pixel32{y, y, y, 0};
    }
}
