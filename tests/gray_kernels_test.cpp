// Every kernel that claims ConvertToGray's contract, one row each, from the
// catalogue (the scalar reference that defines the contract, the program's
// kernel and the faster kernels of kernels/), each streaming form as a row
// of its own. Each must give the tabled gray of the colours that tell
// roundings and groupings apart, equal the reference for every colour,
// write whole steps of four pixels and nothing past them, write the whole
// gray again on every call on the same buffers (the program's counter and
// the benchmark time exactly such calls), and only read its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "gray/convert_to_gray.h"
#include "kernels/kernel_catalogue.h"
#include "kernels/processor_features.h"
#include "test_pixels.h"

namespace {

struct Kernel {
    std::string name;
    ConvertFunction* convert;
    const KernelRow* row;
};

std::vector<Kernel> CatalogueKernels()
{
    std::vector<Kernel> kernels;
    for (size_t i = 0; i < kKernelRowCount; ++i) {
        const KernelRow& row = kKernelRows[i];
        kernels.push_back(Kernel{row.name, row.convert, &row});
        if (row.convertStreaming != nullptr)
            kernels.push_back(Kernel{std::string(row.name) + "Streaming", row.convertStreaming, &row});
    }
    return kernels;
}

// All but the reference, which cannot be held to itself.
std::vector<Kernel> FastKernels()
{
    std::vector<Kernel> kernels = CatalogueKernels();
    kernels.erase(std::remove_if(kernels.begin(), kernels.end(),
                                 [](const Kernel& k) { return k.convert == ConvertToGrayReference; }),
                  kernels.end());
    return kernels;
}

std::string KernelName(const testing::TestParamInfo<Kernel>& info)
{
    return info.param.name;
}

// GoogleTest names the row by this in its output, not by the record's bytes.
void PrintTo(const Kernel& kernel, std::ostream* out)
{
    *out << kernel.name;
}

class GrayKernel : public testing::TestWithParam<Kernel> {
protected:
    void SetUp() override
    {
        if (!HasFeatures(GetParam().row->needs))
            GTEST_SKIP() << "this processor lacks " << GetParam().row->needsText;
    }
};

class FastGrayKernel : public GrayKernel {};

struct GrayCase {
    Pixel32 input;
    float exactValue;
    uint8_t gray;
};

// The values before rounding are written in hexadecimal, as the exact floats
// they must be (the decimal beside each is for the reader). Exact ties show
// round-to-even; the last three rows change under any other grouping of the
// sums.
const GrayCase kGrayCases[] = {
    {{255, 255, 255, 255}, 0x1.fe002p+7f, 255}, // 255.000244
    {{0, 0, 0, 255}, 0x0p+0f, 0}, // 0.0
    {{255, 0, 0, 0}, 0x1.d311fcp+4f, 29}, // 29.191891
    {{0, 255, 0, 0}, 0x1.2b2beep+7f, 150}, // 149.585800
    {{0, 0, 255, 0}, 0x1.30e3e6p+6f, 76}, // 76.222557
    {{128, 128, 128, 0}, 0x1.00001p+7f, 128}, // 128.000122
    {{1, 1, 1, 0}, 0x1.00001p+0f, 1}, // 1.000001
    {{10, 20, 30, 40}, 0x1.5d828p+4f, 22}, // 21.844360
    {{200, 100, 50, 0}, 0x1.82025cp+6f, 97}, // 96.502304
    {{66, 145, 13, 0}, 0x1.82p+6f, 96}, // 96.5
    {{58, 247, 30, 0}, 0x1.41p+7f, 160}, // 160.5
    {{57, 246, 29, 0}, 0x1.3fp+7f, 160}, // 159.5
    {{67, 240, 144, 0}, 0x1.7fp+7f, 192}, // 191.5
    {{49, 238, 21, 0}, 0x1.2efffep+7f, 151}, // 151.499985
    {{64, 190, 76, 0}, 0x1.1afffep+7f, 141}, // 141.499985
};

std::string Describe(Pixel32 pixel)
{
    return std::to_string(pixel.blue) + "," + std::to_string(pixel.green) + "," + std::to_string(pixel.red) + "," +
           std::to_string(pixel.reserved);
}

TEST(ComputeGrayValue, GivesTheTabledSinglePrecisionValue)
{
    for (const GrayCase& row : kGrayCases)
        EXPECT_EQ(FloatBits(ComputeGrayValue(row.input)), FloatBits(row.exactValue)) << "colour " << Describe(row.input);
}

TEST_P(GrayKernel, GivesTheTabledGrayForEachColour)
{
    // Twelve pixels are three steps of four, and for the eight-pixel kernel
    // one whole step and the group of four after it: every row meets every
    // lane of every path.
    const size_t count = 12;
    for (const GrayCase& row : kGrayCases) {
        AlignedPixels source(count), destination(count);
        std::fill(source.pixels, source.pixels + count, row.input);
        GetParam().convert(source.pixels, destination.pixels, 4, 3);
        for (size_t i = 0; i < count; ++i)
            EXPECT_TRUE(SamePixel(destination.pixels[i], Gray(row.gray)))
                << "colour " << Describe(row.input) << " at pixel " << i << " gave "
                << Describe(destination.pixels[i]);
    }
}

TEST_P(FastGrayKernel, EqualsTheReferenceForEveryColour)
{
    // 16-byte but not 32-byte aligned arrays, as the contract allows.
    const size_t count = size_t(1) << 24;
    AlignedPixels source(count, 4), expected(count, 4), destination(count, 4);
    for (size_t i = 0; i < count; ++i) {
        // The reserved byte varies too: it must never matter.
        source.pixels[i] = Pixel32{uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i * 37 + 11)};
    }
    ConvertToGrayReference(source.pixels, expected.pixels, 4096, 4096);
    GetParam().convert(source.pixels, destination.pixels, 4096, 4096);
    // One comparison of the whole arrays; the pixels only where they differ.
    if (SamePixels(destination.pixels, expected.pixels, count))
        return;
    size_t mismatches = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!SamePixel(destination.pixels[i], expected.pixels[i]) && ++mismatches <= 10)
            ADD_FAILURE() << "colour " << Describe(source.pixels[i]) << " gave " << Describe(destination.pixels[i])
                          << ", expected " << Describe(expected.pixels[i]);
    }
    EXPECT_EQ(mismatches, 0u);
}

struct StepCase {
    int width;
    int height;
    size_t convertedPixels;
};

// Steps are (width * height) / 4, truncated: pixels past the last whole group
// of four are never touched, nor is anything past the arrays. Odd step counts
// leave a last group of four after the eight-pixel steps.
const StepCase kStepCases[] = {
    {4, 1, 4}, {4, 2, 8}, {4, 3, 12}, {8, 2, 16}, {3, 3, 8}, {1, 7, 4}, {20, 1, 20}, {4, 9, 36}, {4, 64, 256},
};

TEST_P(GrayKernel, WritesExactlyTheWholeSteps)
{
    const Pixel32 canary = {0xAB, 0xCD, 0xEF, 0x12};
    for (size_t offset : {0, 4}) {
        for (const StepCase& c : kStepCases) {
            const size_t total = c.convertedPixels + 12;
            AlignedPixels source(total, offset), expected(total, offset), destination(total, offset);
            for (size_t i = 0; i < total; ++i)
                source.pixels[i] = Pixel32{uint8_t(i * 29), uint8_t(i * 53 + 1), uint8_t(i * 97 + 2), 0x77};
            std::fill(expected.pixels, expected.pixels + total, canary);
            ConvertToGrayReference(source.pixels, expected.pixels, int(c.convertedPixels), 1);
            std::fill(destination.pixels, destination.pixels + total, canary);
            const std::vector<Pixel32> before(source.pixels, source.pixels + total);
            GetParam().convert(source.pixels, destination.pixels, c.width, c.height);
            EXPECT_TRUE(SamePixels(source.pixels, before.data(), total))
                << c.width << " x " << c.height << " at byte offset " << offset * 4 << ": the source changed";
            for (size_t i = 0; i < total; ++i)
                EXPECT_TRUE(SamePixel(destination.pixels[i], expected.pixels[i]))
                    << c.width << " x " << c.height << " at byte offset " << offset * 4 << ", pixel " << i
                    << " is " << Describe(destination.pixels[i]) << ", expected " << Describe(expected.pixels[i]);
        }
    }
}

TEST_P(GrayKernel, WritesTheWholeGrayOnEveryCallOnTheSameBuffers)
{
    // 4 x 17 pixels: an odd number of steps of four, so that the eight-pixel
    // kernel's last group of four is called again too.
    const int width = 4, height = 17;
    const size_t count = size_t(width) * height;
    AlignedPixels source(count), expected(count), destination(count);
    for (size_t i = 0; i < count; ++i)
        source.pixels[i] = Pixel32{uint8_t(i * 41 + 3), uint8_t(i * 13 + 200), uint8_t(255 - i * 7), uint8_t(i)};
    ConvertToGrayReference(source.pixels, expected.pixels, width, height);
    const std::vector<Pixel32> before(source.pixels, source.pixels + count);
    // Each call finds a destination no kernel writes (reserved bytes that are
    // not 0), a different one each time: a call that keeps the last call's
    // result, or writes only part of it, leaves some of it.
    for (uint8_t call = 0; call < 3; ++call) {
        memset(destination.pixels, 0xA5 ^ call, count * sizeof(Pixel32));
        GetParam().convert(source.pixels, destination.pixels, width, height);
        for (size_t i = 0; i < count; ++i)
            EXPECT_TRUE(SamePixel(destination.pixels[i], expected.pixels[i]))
                << "call " << int(call) << ", pixel " << i << " is " << Describe(destination.pixels[i])
                << ", expected " << Describe(expected.pixels[i]);
        EXPECT_TRUE(SamePixels(source.pixels, before.data(), count)) << "call " << int(call) << " changed the source";
    }
}

INSTANTIATE_TEST_SUITE_P(Contract, GrayKernel, testing::ValuesIn(CatalogueKernels()), KernelName);
INSTANTIATE_TEST_SUITE_P(Contract, FastGrayKernel, testing::ValuesIn(FastKernels()), KernelName);

} // namespace
