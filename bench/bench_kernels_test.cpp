/*
 * Runs the gray kernels on generated pixels and compares every output pixel with the scalar
 * ReferenceGray. One helper feeds in each 24-bit colour once, which settles the arithmetic; the
 * other uses small images and guards the end of the output, which settles how far a kernel writes.
 * Both take the kernel as a function pointer, so each TEST only names a kernel, and the AVX2 ones
 * skip themselves on a processor without it.
 */
#include <gtest/gtest.h>

#include "bench/gray_kernels.h"
#include "gray_reference.h"
#include "test_pixels.h"

namespace {

typedef void ConvertFunction(const Pixel32* source, Pixel32* destination, int width, int height);

void ExpectEveryColourEqualsTheReference(ConvertFunction* convert)
{
    const size_t count = size_t(1) << 24;
    AlignedPixels source(count, 4), destination(count, 4);
    // The index bytes become the colour, so i = 0x010203 gives blue 3, green 2, red 1. The
    // reserved byte varies too, so a kernel that let it into the sum would show up.
    for (size_t i = 0; i < count; ++i)
        source.pixels[i] = Pixel32{uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i * 37 + 11)};
    convert(source.pixels, destination.pixels, 4096, 4096);
    size_t mismatches = 0;
    for (size_t i = 0; i < count; ++i) {
        const Pixel32 expected = Gray(ReferenceGray(source.pixels[i]));
        // The increment runs only for a pixel that differs: all mismatches are counted, but only
        // the first ten are printed.
        if (!SamePixel(destination.pixels[i], expected) && ++mismatches <= 10) {
            ADD_FAILURE() << "colour " << int(source.pixels[i].blue) << "," << int(source.pixels[i].green) << ","
                          << int(source.pixels[i].red) << " gave " << int(destination.pixels[i].blue) << " "
                          << int(destination.pixels[i].green) << " " << int(destination.pixels[i].red) << " "
                          << int(destination.pixels[i].reserved) << ", expected " << int(expected.blue);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

struct StepCase {
    int width;
    int height;
    // width * height rounded down to a multiple of four: 3 x 3 is 9 pixels, of which 8 are
    // converted.
    size_t convertedPixels;
};

// Odd step counts leave a last group of four after the eight-pixel steps;
// the truncated ones have pixels past the last group that must stay untouched.
const StepCase kStepCases[] = {
    {4, 1, 4}, {4, 2, 8}, {4, 3, 12}, {3, 3, 8}, {1, 7, 4}, {20, 1, 20}, {4, 9, 36}, {4, 64, 256},
};

void ExpectExactlyTheWholeSteps(ConvertFunction* convert)
{
    // Blue, green and red differ, so no gray pixel can be mistaken for an untouched one.
    const Pixel32 canary = {0xAB, 0xCD, 0xEF, 0x12};
    for (size_t offset : {0, 4}) {
        for (const StepCase& c : kStepCases) {
            // Twelve spare pixels catch a store that is too wide: at 4 x 1, a 32-byte store would
            // overwrite pixels 4 to 7.
            const size_t total = c.convertedPixels + 12;
            AlignedPixels source(total, offset), destination(total, offset);
            for (size_t i = 0; i < total; ++i)
                source.pixels[i] = Pixel32{uint8_t(i * 29), uint8_t(i * 53 + 1), uint8_t(i * 97 + 2), 0x77};
            for (size_t i = 0; i < total; ++i)
                destination.pixels[i] = canary;
            convert(source.pixels, destination.pixels, c.width, c.height);
            for (size_t i = 0; i < total; ++i) {
                Pixel32 expected = i < c.convertedPixels ? Gray(ReferenceGray(source.pixels[i])) : canary;
                EXPECT_TRUE(SamePixel(destination.pixels[i], expected))
                    << c.width << " x " << c.height << " at byte offset " << offset * 4 << ", pixel " << i;
            }
        }
    }
}

TEST(OneLoadKernel, EqualsTheReferenceForEveryColour)
{
    ExpectEveryColourEqualsTheReference(ConvertToGrayOneLoad);
}

TEST(OneLoadKernel, WritesExactlyTheWholeSteps)
{
    ExpectExactlyTheWholeSteps(ConvertToGrayOneLoad);
}

TEST(ScalarKernel, EqualsTheReferenceForEveryColour)
{
    ExpectEveryColourEqualsTheReference(ConvertToGrayScalar);
}

TEST(ScalarKernel, WritesExactlyTheWholeSteps)
{
    ExpectExactlyTheWholeSteps(ConvertToGrayScalar);
}

TEST(VerticalKernel, EqualsTheReferenceForEveryColour)
{
    ExpectEveryColourEqualsTheReference(ConvertToGrayVertical);
}

TEST(VerticalKernel, WritesExactlyTheWholeSteps)
{
    ExpectExactlyTheWholeSteps(ConvertToGrayVertical);
}

TEST(Avx2Kernel, EqualsTheReferenceForEveryColour)
{
    if (!HasAvx2())
        GTEST_SKIP() << "this processor has no AVX2";
    ExpectEveryColourEqualsTheReference(ConvertToGrayAvx2);
}

TEST(Avx2Kernel, WritesExactlyTheWholeSteps)
{
    if (!HasAvx2())
        GTEST_SKIP() << "this processor has no AVX2";
    ExpectExactlyTheWholeSteps(ConvertToGrayAvx2);
}

} // namespace
