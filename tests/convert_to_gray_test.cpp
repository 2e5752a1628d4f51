#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gray/convert_to_gray.h"
#include "gray_reference.h"
#include "test_pixels.h"

namespace {

struct GrayCase {
    Pixel32 input;
    float exactValue;
    uint8_t gray;
};

// Exact ties show round-to-even; the last three rows change under any other
// grouping of the sums.
const GrayCase kGrayCases[] = {
    {{255, 255, 255, 255}, 255.000244f, 255},
    {{0, 0, 0, 255}, 0.0f, 0},
    {{255, 0, 0, 0}, 29.191891f, 29},
    {{0, 255, 0, 0}, 149.585800f, 150},
    {{0, 0, 255, 0}, 76.222557f, 76},
    {{128, 128, 128, 0}, 128.000122f, 128},
    {{1, 1, 1, 0}, 1.000001f, 1},
    {{10, 20, 30, 40}, 21.844360f, 22},
    {{200, 100, 50, 0}, 96.502304f, 97},
    {{66, 145, 13, 0}, 96.5f, 96},
    {{58, 247, 30, 0}, 160.5f, 160},
    {{57, 246, 29, 0}, 159.5f, 160},
    {{67, 240, 144, 0}, 191.5f, 192},
    {{49, 238, 21, 0}, 151.499985f, 151},
    {{64, 190, 76, 0}, 141.499985f, 141},
};

TEST(GrayWeights, HoldTheExactSinglePrecisionBits)
{
    const uint32_t expected[4] = {0x3DEA7371, 0x3F162C23, 0x3E990AFE, 0x00000000};
    uint32_t bits[4];
    memcpy(bits, kGrayWeights, sizeof bits);
    for (int lane = 0; lane < 4; ++lane)
        EXPECT_EQ(bits[lane], expected[lane]) << "lane " << lane;
}

TEST(ConvertToGray, GivesTheTabledGrayForEachColour)
{
    for (const GrayCase& row : kGrayCases) {
        // Every row in every lane of a step.
        AlignedPixels source(4), destination(4);
        std::fill(source.pixels, source.pixels + 4, row.input);
        ConvertToGray(source.pixels, destination.pixels, 4, 1);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_TRUE(SamePixel(destination.pixels[lane], Gray(row.gray)))
                << "colour " << int(row.input.blue) << "," << int(row.input.green) << ","
                << int(row.input.red) << " lane " << lane << " gave "
                << int(destination.pixels[lane].blue);
        EXPECT_NEAR(ReferenceGrayValue(row.input), row.exactValue, 0.000001f * 256);
        EXPECT_EQ(ReferenceGray(row.input), row.gray);
    }
}

TEST(ConvertToGray, EqualsTheReferenceForEveryColour)
{
    const size_t count = size_t(1) << 24;
    AlignedPixels source(count), destination(count);
    for (size_t i = 0; i < count; ++i) {
        // The reserved byte varies too: it must never matter.
        source.pixels[i] = Pixel32{uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i * 37 + 11)};
    }
    ConvertToGray(source.pixels, destination.pixels, 4096, 4096);
    size_t mismatches = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!SamePixel(destination.pixels[i], Gray(ReferenceGray(source.pixels[i])))) {
            if (++mismatches <= 10)
                ADD_FAILURE() << "colour " << int(source.pixels[i].blue) << ","
                              << int(source.pixels[i].green) << "," << int(source.pixels[i].red)
                              << " gave " << int(destination.pixels[i].blue) << " "
                              << int(destination.pixels[i].green) << " "
                              << int(destination.pixels[i].red) << " "
                              << int(destination.pixels[i].reserved);
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(ConvertToGray, KeepsEachPixelInItsLaneUnderEveryPermutation)
{
    const Pixel32 colours[4] = {{255, 0, 0, 9}, {0, 255, 0, 0}, {0, 0, 255, 0}, {67, 240, 144, 0}};
    int order[4] = {0, 1, 2, 3};
    do {
        AlignedPixels source(4), destination(4);
        for (int lane = 0; lane < 4; ++lane)
            source.pixels[lane] = colours[order[lane]];
        ConvertToGray(source.pixels, destination.pixels, 4, 1);
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_TRUE(SamePixel(destination.pixels[lane], Gray(ReferenceGray(colours[order[lane]]))))
                << "lane " << lane << " holding colour " << order[lane];
    } while (std::next_permutation(order, order + 4));
}

struct StepCase {
    int width;
    int height;
    size_t convertedPixels;
};

// Steps are (width * height) / 4, truncated: pixels past the last whole group
// of four are never touched, nor is anything past the arrays.
const StepCase kStepCases[] = {
    {4, 1, 4}, {4, 2, 8}, {8, 2, 16}, {3, 3, 8}, {1, 7, 4}, {4, 64, 256},
};

TEST(ConvertToGray, WritesExactlyTheWholeSteps)
{
    const Pixel32 canary = {0xAB, 0xCD, 0xEF, 0x12};
    for (const StepCase& c : kStepCases) {
        const size_t total = c.convertedPixels + 8;
        AlignedPixels source(total), destination(total);
        for (size_t i = 0; i < total; ++i)
            source.pixels[i] = Pixel32{uint8_t(i * 29), uint8_t(i * 53 + 1), uint8_t(i * 97 + 2), 0};
        std::fill(destination.pixels, destination.pixels + total, canary);
        ConvertToGray(source.pixels, destination.pixels, c.width, c.height);
        for (size_t i = 0; i < total; ++i) {
            Pixel32 expected = i < c.convertedPixels ? Gray(ReferenceGray(source.pixels[i])) : canary;
            EXPECT_TRUE(SamePixel(destination.pixels[i], expected))
                << c.width << " x " << c.height << ", pixel " << i;
        }
    }
}

TEST(ConvertToGray, GivesTheSameDestinationOnEveryCall)
{
    const size_t count = 64;
    AlignedPixels source(count), destination(count);
    for (size_t i = 0; i < count; ++i)
        source.pixels[i] = Pixel32{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0xFF};
    ConvertToGray(source.pixels, destination.pixels, 8, 8);
    std::vector<Pixel32> first(destination.pixels, destination.pixels + count);
    ConvertToGray(source.pixels, destination.pixels, 8, 8);
    EXPECT_EQ(memcmp(first.data(), destination.pixels, count * sizeof(Pixel32)), 0);
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(source.pixels[i].reserved, 0xFF) << "the source must stay unchanged";
}

} // namespace
