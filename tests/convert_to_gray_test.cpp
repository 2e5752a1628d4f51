// What holds for the program's kernel beyond the contract that every kernel
// shares (tests/gray_kernels_test.cpp): its weights' exact bits and the four
// lanes of one step kept apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gray/convert_to_gray.h"
#include "gray/gray_weights.h"
#include "test_pixels.h"

namespace {

TEST(GrayWeights, HoldTheExactSinglePrecisionBits)
{
    // Lanes run blue, green, red, reserved; comparing bits rather than floats also makes a
    // negative zero in the last lane fail.
    const uint32_t expected[4] = {0x3DEA7371, 0x3F162C23, 0x3E990AFE, 0x00000000};
    uint32_t bits[4];
    memcpy(bits, kGrayWeights, sizeof bits);
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(bits[lane], expected[lane]) << "lane " << lane;
}

TEST(ConvertToGray, KeepsEachPixelInItsLaneUnderEveryPermutation)
{
    // The grays are 29, 150, 76 and 192, all different, so a value landing in another lane cannot
    // pass; 192 is the tie 191.5 rounded to even, and the 9 in the first colour's reserved byte
    // has weight zero.
    const Pixel32 colours[4] = {{255, 0, 0, 9}, {0, 255, 0, 0}, {0, 0, 255, 0}, {67, 240, 144, 0}};
    // Ascending order is where next_permutation must start for the loop to cover all 24 orders
    // before it returns false.
    int order[4] = {0, 1, 2, 3};
    do {
        AlignedPixels source(4), expected(4), destination(4);
        for (int lane = 0; lane < 4; ++lane)
            source.pixels[lane] = colours[order[lane]];
        ConvertToGrayReference(source.pixels, expected.pixels, 4, 1);
        const std::vector<Pixel32> before(source.pixels, source.pixels + 4);
        ConvertToGray(source.pixels, destination.pixels, 4, 1);
        EXPECT_TRUE(SamePixels(source.pixels, before.data(), 4)) << "the source changed";
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_TRUE(SamePixel(destination.pixels[lane], expected.pixels[lane]))
                << "lane " << lane << " holding colour " << order[lane];
    } while (std::next_permutation(order, order + 4));
}

} // namespace
