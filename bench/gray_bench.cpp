#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/peer_conversions.h"
#include "gray/convert_to_gray.h"
#include "kernels/gray_kernels.h"
#include "kernels/row_threads.h"

static void MeasureConversion(benchmark::State& state, ImageSize size, ConvertFunction* convert)
{
    WorkBuffers buffers = AllocateBenchBuffers(size);
    MeasureTicks(state, "ticks_per_pixel", (double)PixelCount(buffers), (double)buffers.size,
                 [&] { convert(buffers.source, buffers.destination, size.width, size.height); });
    FreeWorkBuffers(&buffers);
}

// The memory system's limit for a kernel that reads four bytes and writes
// four per pixel, on one thread or on the rows' threads.
static void CopyPixels(const Pixel32* source, Pixel32* destination, int width, int height)
{
    memcpy(destination, source, (size_t)width * (size_t)height * sizeof(Pixel32));
}

static void MeasureOnRowThreads(benchmark::State& state, ImageSize size, ConvertFunction* convert, RowThreads* pool)
{
    WorkBuffers buffers = AllocateBenchBuffers(size);
    MeasureTicks(state, "ticks_per_pixel", (double)PixelCount(buffers), (double)buffers.size,
                 [&] { ConvertOnRowThreads(pool, convert, buffers.source, buffers.destination, size.width, size.height); });
    FreeWorkBuffers(&buffers);
}

#ifdef SIMDGRAY_HAVE_OPENCV
// threads is 1, or 0 for OpenCV's default, which may use every processor
// the bench was given: for that row alone the calling thread leaves its one
// processor, so that OpenCV's threads, which it starts or wakes from there,
// are not all kept beside it.
static void MeasureOpenCv(benchmark::State& state, ImageSize size, int threads, const std::vector<int>* processors)
{
    WorkBuffers buffers = AllocateBenchBuffers(size);
    std::vector<uint8_t> gray(PixelCount(buffers));
    if (threads == 0)
        KeepThreadOn(pthread_self(), *processors);
    SetOpenCvThreads(threads);
    MeasureTicks(state, "ticks_per_pixel", (double)PixelCount(buffers), (double)buffers.size,
                 [&] { ConvertToGrayOpenCv(buffers.source, gray.data(), size.width, size.height); });
    if (threads == 0)
        KeepThreadOn(pthread_self(), {processors->front()});
    FreeWorkBuffers(&buffers);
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

static Difference CountDifferences(const Pixel32* got, const Pixel32* expected, size_t pixels)
{
    Difference difference = {0, 0};
    for (size_t i = 0; i < pixels; ++i)
        AddPixel(&difference, got[i], expected[i]);
    return difference;
}

// Every colour once; destination holds ConvertToGray's answer.
static WorkBuffers AllocateEveryColour()
{
    WorkBuffers contract = AllocateBenchBuffers(kEveryColour);
    const size_t pixels = PixelCount(contract);
    for (size_t i = 0; i < pixels; ++i)
        contract.source[i] = Pixel32{(uint8_t)i, (uint8_t)(i >> 8), (uint8_t)(i >> 16), 0};
    ConvertToGray(contract.source, contract.destination, kEveryColour.width, kEveryColour.height);
    return contract;
}

// OpenCV's first conversion here, at its default threads, before the
// calling thread is kept on one processor: its pool is sized and started
// from the whole affinity mask.
static void RecordPeerDifferences(const WorkBuffers& contract)
{
#ifdef SIMDGRAY_HAVE_OPENCV
    {
        const size_t pixels = PixelCount(contract);
        std::vector<uint8_t> gray(pixels);
        ConvertToGrayOpenCv(contract.source, gray.data(), kEveryColour.width, kEveryColour.height);
        Difference difference = {0, 0};
        for (size_t i = 0; i < pixels; ++i)
            AddPixel(&difference, Pixel32{gray[i], gray[i], gray[i], 0}, contract.destination[i]);
        RecordDifference("opencv_cvtColor", difference);
    }
#endif
#ifdef SIMDGRAY_HAVE_LIBYUV
    {
        const size_t pixels = PixelCount(contract);
        std::vector<Pixel32> peer(pixels);
        ConvertToGrayLibyuv(contract.source, peer.data(), kEveryColour.width, kEveryColour.height);
        RecordDifference("libyuv_ARGBGrayTo", CountDifferences(peer.data(), contract.destination, pixels));
    }
#endif
}

// Split by rows, the kernel must still give the contract's bytes: a row
// that does not is no kernel of the contract, and the run stops.
static bool RecordThreadedDifference(const WorkBuffers& contract, ConvertFunction* convert, RowThreads* pool)
{
    const size_t pixels = PixelCount(contract);
    std::vector<Pixel32> split(pixels);
    ConvertOnRowThreads(pool, convert, contract.source, split.data(), kEveryColour.width, kEveryColour.height);
    Difference difference = CountDifferences(split.data(), contract.destination, pixels);
    RecordDifference("threaded", difference);
    if (difference.colours != 0)
        fprintf(stderr, "simdgray bench: split by rows, the kernel gives %zu of 16777216 colours another gray\n",
                difference.colours);
    return difference.colours == 0;
}

struct FastestKernel {
    const char* name;
    ConvertFunction* convert;
};

static FastestKernel FindFastestKernel()
{
    if (HasAvx512())
        return FastestKernel{"AVX-512", ConvertToGrayAvx512};
    if (HasAvx2())
        return FastestKernel{"AVX2", ConvertToGrayAvx2};
    return FastestKernel{"vertical SSE2", ConvertToGrayVertical};
}

static void RegisterConversion(const char* name, ImageSize size, ConvertFunction* convert)
{
    ReportFastestRepetition(
        benchmark::RegisterBenchmark(BenchmarkName(name, size).c_str(), MeasureConversion, size, convert));
}

static void RegisterConversions(ConvertFunction* fastest, RowThreads* pool, const std::vector<int>* processors)
{
    for (ImageSize size : kImageSizes) {
        RegisterConversion("ConvertToGray", size, ConvertToGray);
        RegisterConversion("one_load", size, ConvertToGrayOneLoad);
        RegisterConversion("memcpy", size, CopyPixels);
        RegisterConversion("scalar", size, ConvertToGrayReference);
        RegisterConversion("vertical_sse2", size, ConvertToGrayVertical);
        if (HasAvx2())
            RegisterConversion("avx2", size, ConvertToGrayAvx2);
        if (HasAvx512())
            RegisterConversion("avx512", size, ConvertToGrayAvx512);
#ifdef SIMDGRAY_HAVE_OPENCV
        ReportFastestRepetition(benchmark::RegisterBenchmark(BenchmarkName("opencv_cvtColor", size).c_str(),
                                                             MeasureOpenCv, size, 1, processors));
#endif
#ifdef SIMDGRAY_HAVE_LIBYUV
        RegisterConversion("libyuv_ARGBGrayTo", size, ConvertToGrayLibyuv);
#endif
        ReportFastestRepetition(benchmark::RegisterBenchmark(BenchmarkName("threaded", size).c_str(),
                                                             MeasureOnRowThreads, size, fastest, pool));
        ReportFastestRepetition(benchmark::RegisterBenchmark(BenchmarkName("memcpy_threaded", size).c_str(),
                                                             MeasureOnRowThreads, size, CopyPixels, pool));
#ifdef SIMDGRAY_HAVE_OPENCV
        ReportFastestRepetition(benchmark::RegisterBenchmark(BenchmarkName("opencv_cvtColor_threaded", size).c_str(),
                                                             MeasureOpenCv, size, 0, processors));
#endif
    }
}

static std::string ProcessorList(const std::vector<int>& processors)
{
    std::string text;
    for (int processor : processors)
        text += (text.empty() ? "" : ",") + std::to_string(processor);
    return text;
}

// The loader's rows read files of their own, removed after the run.
static int RunWithBitmapFiles()
{
    char directory[] = "/tmp/simdgray-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        perror("simdgray bench: no directory for the bitmap files");
        return 1;
    }
    int status = RegisterLoadBenchmarks(directory) ? 0 : 1;
    if (status == 0)
        benchmark::RunSpecifiedBenchmarks();
    RemoveLoadBenchmarkFiles(directory);
    rmdir(directory);
    return status;
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::vector<int> processors = AllowedProcessors();
    if (processors.empty()) {
        fprintf(stderr, "simdgray bench: no processors in the affinity mask\n");
        return 1;
    }
    benchmark::AddCustomContext("avx2", HasAvx2() ? "yes" : "no");
    if (HasAvx512()) {
        benchmark::AddCustomContext("avx512", "yes");
    } else {
        fprintf(stderr, "simdgray bench: no AVX-512 row, as this processor lacks AVX-512 F or BW\n");
        benchmark::AddCustomContext("avx512", "no: the processor lacks AVX-512 F or BW");
    }
    WorkBuffers contract = AllocateEveryColour();
    RecordPeerDifferences(contract);
#ifdef SIMDGRAY_HAVE_OPENCV
    benchmark::AddCustomContext("opencv_threads", std::to_string(OpenCvThreads()));
#endif

    RowThreads pool;
    if (!StartRowThreads(&pool, processors)) {
        fprintf(stderr, "simdgray bench: the threads cannot be kept on processors %s\n",
                ProcessorList(processors).c_str());
        FreeWorkBuffers(&contract);
        return 1;
    }
    const FastestKernel fastest = FindFastestKernel();
    benchmark::AddCustomContext("threaded_kernel", fastest.name);
    benchmark::AddCustomContext("threads", std::to_string(pool.threads));
    benchmark::AddCustomContext("processors", ProcessorList(processors));
    const bool sameBytes = RecordThreadedDifference(contract, fastest.convert, &pool);
    FreeWorkBuffers(&contract);
    RegisterConversions(fastest.convert, &pool, &processors);

    const int status = sameBytes ? RunWithBitmapFiles() : 1;
    benchmark::Shutdown();
    StopRowThreads(&pool);
    return status;
}
