#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/gray_kernels.h"
#include "bench/peer_kernels.h"
#include "gray/convert_to_gray.h"

typedef void ConvertFunction(const Pixel32* source, Pixel32* destination, int width, int height);

static void MeasureConversion(benchmark::State& state, ImageSize size, ConvertFunction* convert)
{
    BenchBuffers buffers = AllocateBenchBuffers(size);
    MeasureTicks(state, "ticks_per_pixel", (double)buffers.pixels, (double)(buffers.pixels * sizeof(Pixel32)),
                 [&] { convert(buffers.source, buffers.destination, size.width, size.height); });
    FreeBenchBuffers(&buffers);
}

// The memory system's limit for a kernel that reads four bytes and writes
// four per pixel.
static void MeasureMemcpy(benchmark::State& state, ImageSize size)
{
    BenchBuffers buffers = AllocateBenchBuffers(size);
    const size_t bytes = buffers.pixels * sizeof(Pixel32);
    MeasureTicks(state, "ticks_per_pixel", (double)buffers.pixels, (double)bytes,
                 [&] { memcpy(buffers.destination, buffers.source, bytes); });
    FreeBenchBuffers(&buffers);
}

#ifdef SIMDGRAY_HAVE_OPENCV
static void MeasureOpenCv(benchmark::State& state, ImageSize size)
{
    BenchBuffers buffers = AllocateBenchBuffers(size);
    std::vector<uint8_t> gray(buffers.pixels);
    MeasureTicks(state, "ticks_per_pixel", (double)buffers.pixels, (double)(buffers.pixels * sizeof(Pixel32)),
                 [&] { ConvertToGrayOpenCv(buffers.source, gray.data(), size.width, size.height); });
    FreeBenchBuffers(&buffers);
}
#endif

// Every 24-bit colour once, reserved 0, through ConvertToGray for the
// contract's answer.
static const ImageSize kEveryColour = {4096, 4096};

struct Difference {
    size_t colours;
    int largest;
};

static void RecordDifference(const char* key, Difference difference)
{
    std::string text = std::to_string(difference.colours) + " of 16777216 colours differ from ConvertToGray";
    if (difference.colours > 0)
        text += ", by at most " + std::to_string(difference.largest);
    benchmark::AddCustomContext(key, text);
}

// A pixel counts as different when any of blue, green and red is not the
// contract's gray, by its farthest byte.
static void AddPixel(Difference* difference, Pixel32 got, Pixel32 expected)
{
    int distance = abs(got.blue - expected.blue);
    if (abs(got.green - expected.green) > distance)
        distance = abs(got.green - expected.green);
    if (abs(got.red - expected.red) > distance)
        distance = abs(got.red - expected.red);
    if (distance != 0) {
        ++difference->colours;
        if (distance > difference->largest)
            difference->largest = distance;
    }
}

static void RecordPeerDifferences()
{
    BenchBuffers contract = AllocateBenchBuffers(kEveryColour);
    for (size_t i = 0; i < contract.pixels; ++i)
        contract.source[i] = Pixel32{(uint8_t)i, (uint8_t)(i >> 8), (uint8_t)(i >> 16), 0};
    ConvertToGray(contract.source, contract.destination, kEveryColour.width, kEveryColour.height);
#ifdef SIMDGRAY_HAVE_OPENCV
    {
        std::vector<uint8_t> gray(contract.pixels);
        ConvertToGrayOpenCv(contract.source, gray.data(), kEveryColour.width, kEveryColour.height);
        Difference difference = {0, 0};
        for (size_t i = 0; i < contract.pixels; ++i)
            AddPixel(&difference, Pixel32{gray[i], gray[i], gray[i], 0}, contract.destination[i]);
        RecordDifference("opencv_cvtColor", difference);
    }
#endif
#ifdef SIMDGRAY_HAVE_LIBYUV
    {
        std::vector<Pixel32> peer(contract.pixels);
        ConvertToGrayLibyuv(contract.source, peer.data(), kEveryColour.width, kEveryColour.height);
        Difference difference = {0, 0};
        for (size_t i = 0; i < contract.pixels; ++i)
            AddPixel(&difference, peer[i], contract.destination[i]);
        RecordDifference("libyuv_ARGBGrayTo", difference);
    }
#endif
    FreeBenchBuffers(&contract);
}

static void RegisterConversion(const char* name, ImageSize size, ConvertFunction* convert)
{
    ReportFastestRepetition(
        benchmark::RegisterBenchmark(BenchmarkName(name, size).c_str(), MeasureConversion, size, convert));
}

static void RegisterConversions()
{
    for (ImageSize size : kImageSizes) {
        RegisterConversion("ConvertToGray", size, ConvertToGray);
        RegisterConversion("one_load", size, ConvertToGrayOneLoad);
        ReportFastestRepetition(benchmark::RegisterBenchmark(BenchmarkName("memcpy", size).c_str(), MeasureMemcpy, size));
        RegisterConversion("scalar", size, ConvertToGrayReference);
        RegisterConversion("vertical_sse2", size, ConvertToGrayVertical);
        if (HasAvx2())
            RegisterConversion("avx2", size, ConvertToGrayAvx2);
#ifdef SIMDGRAY_HAVE_OPENCV
        ReportFastestRepetition(
            benchmark::RegisterBenchmark(BenchmarkName("opencv_cvtColor", size).c_str(), MeasureOpenCv, size));
#endif
#ifdef SIMDGRAY_HAVE_LIBYUV
        RegisterConversion("libyuv_ARGBGrayTo", size, ConvertToGrayLibyuv);
#endif
    }
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
#ifdef SIMDGRAY_HAVE_OPENCV
    KeepOpenCvOnOneThread();
#endif
    benchmark::AddCustomContext("avx2", HasAvx2() ? "yes" : "no");
    RecordPeerDifferences();
    RegisterConversions();

    char directory[] = "/tmp/simdgray-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        perror("simdgray bench: no directory for the bitmap files");
        return 1;
    }
    int status = RegisterLoadBenchmarks(directory) ? 0 : 1;
    if (status == 0)
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveLoadBenchmarkFiles(directory);
    rmdir(directory);
    return status;
}
