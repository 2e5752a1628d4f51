// Built with FMA instructions available, as a build for the local processor
// (-march=native) would be, and with the reference's source compiled into it
// under the same flags. A compiler allowed to contract then fuses a product
// with the sum it feeds, rounding once where the gray value is defined with
// two roundings, and some colours come out differently. The project's flags
// forbid contraction; this test fails when they stop doing so. (ConvertToGray
// itself feeds its products to HADDPS, which no compiler fuses; the
// reference, and the vertical kernels held to it, are plain products and
// sums.)
#include <gtest/gtest.h>

#include "gray/convert_to_gray.h"
#include "gray/gray_weights.h"
#include "test_pixels.h"

namespace {

// The gray value with every product and sum rounded to single precision on
// its own, out of any compiler's reach: a product of an 8-bit integer and a
// single-precision weight is exact in double, and so is the sum of two of
// these singles (their exponents lie within 30 bits of each other), so each
// double result holds the exact value and the cast to float is its one
// rounding. A cast between a product and its sum leaves nothing to fuse.
float UnfusedGrayValue(Pixel32 pixel)
{
    float blue = (float)((double)pixel.blue * (double)kGrayWeights[0]);
    float green = (float)((double)pixel.green * (double)kGrayWeights[1]);
    float red = (float)((double)pixel.red * (double)kGrayWeights[2]);
    float reserved = (float)((double)pixel.reserved * (double)kGrayWeights[3]);
    return (float)((double)(float)((double)blue + (double)green) + (double)(float)((double)red + (double)reserved));
}

TEST(FloatContraction, LeavesTheReferenceRoundedAfterEveryOperation)
{
    if (!__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "this processor has no FMA, so nothing can be fused";
    size_t mismatches = 0;
    for (uint32_t i = 0; i < (1u << 24); ++i) {
        const Pixel32 colour = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i * 37 + 11)};
        if (FloatBits(ComputeGrayValue(colour)) != FloatBits(UnfusedGrayValue(colour)) && ++mismatches <= 5)
            ADD_FAILURE() << "colour " << int(colour.blue) << "," << int(colour.green) << "," << int(colour.red)
                          << ": " << ComputeGrayValue(colour) << " instead of " << UnfusedGrayValue(colour);
    }
    EXPECT_EQ(mismatches, 0u);
}

} // namespace
