// The gray value written out one operation at a time. The project's flags
// keep float arithmetic in SSE registers, never x87 with its wider
// intermediates, and forbid contraction, so each product and each sum below
// is rounded to single precision on its own. Built without
// auto-vectorisation as well: the benchmark times this loop as the scalar
// version of the kernel.
#include "gray/convert_to_gray.h"

#include <xmmintrin.h>

#include "gray/gray_weights.h"

float ComputeGrayValue(Pixel32 pixel)
{
    float blue = (float)pixel.blue * kGrayWeights[0];
    float green = (float)pixel.green * kGrayWeights[1];
    float red = (float)pixel.red * kGrayWeights[2];
    float reserved = (float)pixel.reserved * kGrayWeights[3];
    // ConvertToGray's two horizontal adds group the sums so; any other
    // grouping changes the gray of some colours.
    return (blue + green) + (red + reserved);
}

void ConvertToGrayReference(const Pixel32* source, Pixel32* destination, int width, int height)
{
    const int pixels = width * height / 4 * 4;
    for (int i = 0; i < pixels; ++i) {
        // CVTSS2SI rounds in the current mode, to nearest even, as CVTPS2DQ
        // does in the kernel.
        const uint8_t y = (uint8_t)_mm_cvtss_si32(_mm_set_ss(ComputeGrayValue(source[i])));
        destination[i] = Pixel32{y, y, y, 0};
    }
}
