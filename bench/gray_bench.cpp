#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/peer_conversions.h"
#include "gray/convert_to_gray.h"
#include "kernels/kernel_catalogue.h"
#include "kernels/processor_features.h"
#include "kernels/row_threads.h"
#include "kernels/streaming_stores.h"

// The stores chosen once for the image, as a caller converting images of
// one size would: at 64×64 the choice on every call cost some 4% of the call.
static void MeasureConversion(benchmark::State& state, ImageSize size, const KernelRow* kernel)
{
    WorkBuffers buffers = AllocateBenchBuffers(size);
    ConvertFunction* convert = ChooseStores(*kernel, PixelCount(buffers));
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

// Split as a kernel of a copy's speed in the caches.
static const KernelRow kCopyRow = {"memcpy", "memcpy of the same bytes", CopyPixels, nullptr, 0, "", 0.07};

#ifdef SIMDGRAY_HAVE_LIBYUV
static const KernelRow kLibyuvRow = {"libyuv_ARGBGrayTo", "libyuv ARGBGrayTo", ConvertToGrayLibyuv, nullptr, 0, "",
                                     0.5};
#endif

struct ThreadedRun {
    const KernelRow* kernel;
    int threads;
    RowThreads* pool;
};

static void MeasureOnRowThreads(benchmark::State& state, ImageSize size, ThreadedRun run)
{
    WorkBuffers buffers = AllocateBenchBuffers(size);
    MeasureTicks(state, "ticks_per_pixel", (double)PixelCount(buffers), (double)buffers.size, [&] {
        ConvertOnRowThreads(run.pool, *run.kernel, run.threads, buffers.source, buffers.destination, size.width,
                            size.height);
    });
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

// A chain of dependent additions, sixteen a turn: each waits for the one
// before it, so they take one core cycle each, whatever the clock.
static unsigned long long TimeAdditions(long long turns)
{
    long long value = 0;
    const unsigned long long start = __rdtsc();
    for (long long turn = 0; turn < turns; ++turn) {
        __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                         : "+r"(value));
    }
    return __rdtsc() - start;
}

// Core cycles per tick on the one-thread rows' processor, the fastest of a
// few chains of 160 million additions (some 50 ms each), so that a spell of
// other work on the processor does not count; the core's clock with it,
// from the counter's rate over the same chains.
static std::string MeasureCyclesPerTick()
{
    const long long turns = 10000000;
    double fewestTicks = 0;
    const auto start = std::chrono::steady_clock::now();
    unsigned long long allTicks = 0;
    for (int chain = 0; chain < 5; ++chain) {
        const unsigned long long ticks = TimeAdditions(turns);
        allTicks += ticks;
        if (chain == 0 || ticks < fewestTicks)
            fewestTicks = (double)ticks;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cyclesPerTick = (double)turns * 16 / fewestTicks;
    const double tickMhz = (double)allTicks / seconds / 1e6;
    char text[200];
    snprintf(text, sizeof text, "%.3f (a chain of dependent additions; core at %.0f MHz, the counter at %.0f MHz)",
             cyclesPerTick, cyclesPerTick * tickMhz, tickMhz);
    return text;
}

// Every 24-bit colour once, reserved 0, through ConvertToGray for the
// contract's answer.
static const ImageSize kEveryColour = {4096, 4096};

// Running result of a comparison: how many pixels differ, and the largest distance of any single
// colour byte among them.
struct Difference {
    size_t colours;
    int largest;
};

static void RecordDifference(const char* key, Difference difference)
{
    // 16777216 is 4096 * 4096, or 2^24, so the text holds only for comparisons over the full
    // kEveryColour image.
    std::string text = std::to_string(difference.colours) + " of 16777216 colours differ from ConvertToGray";
    if (difference.colours > 0)
        text += ", by at most " + std::to_string(difference.largest);
    benchmark::AddCustomContext(key, text);
}

// A pixel counts as different when any of blue, green and red is not the
// contract's gray, by its farthest byte.
static void AddPixel(Difference* difference, Pixel32 got, Pixel32 expected)
{
    // The bytes are promoted to int before subtracting, so the difference can be negative and abs
    // sees its true size. Got 100, 102, 99 against 100, 100, 100 gives a distance of 2 and counts
    // as one colour.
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
static bool RecordThreadedDifference(const WorkBuffers& contract, const KernelRow& kernel, RowThreads* pool)
{
    const size_t pixels = PixelCount(contract);
    std::vector<Pixel32> split(pixels);
    ConvertOnRowThreads(pool, kernel, pool->threads, contract.source, split.data(), kEveryColour.width,
                        kEveryColour.height);
    Difference difference = CountDifferences(split.data(), contract.destination, pixels);
    RecordDifference("threaded", difference);
    if (difference.colours != 0)
        fprintf(stderr, "simdgray bench: split by rows, the kernel gives %zu of 16777216 colours another gray\n",
                difference.colours);
    return difference.colours == 0;
}

static void RegisterConversion(ImageSize size, const KernelRow* kernel)
{
    ReportFastestRepetition(
        benchmark::RegisterBenchmark(BenchmarkName(kernel->name, size).c_str(), MeasureConversion, size, kernel));
}

static void RegisterThreaded(const std::string& name, ImageSize size, ThreadedRun run)
{
    ReportFastestRepetition(
        benchmark::RegisterBenchmark(BenchmarkName(name.c_str(), size).c_str(), MeasureOnRowThreads, size, run));
}

// 2, 4 and 8 threads and all of the pool's, as many of them as it has.
static std::vector<int> ThreadCounts(int threads)
{
    std::vector<int> counts;
    for (int count : {2, 4, 8}) {
        if (count < threads)
            counts.push_back(count);
    }
    counts.push_back(threads);
    return counts;
}

static void RegisterConversions(const KernelRow& fastest, RowThreads* pool, const std::vector<int>* processors)
{
    for (ImageSize size : kImageSizes) {
        for (size_t i = 0; i < kKernelRowCount; ++i) {
            if (HasFeatures(kKernelRows[i].needs))
                RegisterConversion(size, &kKernelRows[i]);
        }
        RegisterConversion(size, &kCopyRow);
#ifdef SIMDGRAY_HAVE_OPENCV
        ReportFastestRepetition(benchmark::RegisterBenchmark(BenchmarkName("opencv_cvtColor", size).c_str(),
                                                             MeasureOpenCv, size, 1, processors));
#endif
#ifdef SIMDGRAY_HAVE_LIBYUV
        RegisterConversion(size, &kLibyuvRow);
#endif
        for (int threads : ThreadCounts(pool->threads))
            RegisterThreaded("threaded_" + std::to_string(threads), size, ThreadedRun{&fastest, threads, pool});
        RegisterThreaded("memcpy_threaded", size, ThreadedRun{&kCopyRow, pool->threads, pool});
#ifdef SIMDGRAY_HAVE_OPENCV
        ReportFastestRepetition(benchmark::RegisterBenchmark(BenchmarkName("opencv_cvtColor_threaded", size).c_str(),
                                                             MeasureOpenCv, size, 0, processors));
#endif
    }
}

// The catalogue in its order, "name=label" joined by ";", for the report;
// a row the processor cannot run says so on standard error and in the
// context, and is left out of the run.
static std::string CatalogueContext()
{
    std::string text;
    for (size_t i = 0; i < kKernelRowCount; ++i) {
        const KernelRow& row = kKernelRows[i];
        text += std::string(text.empty() ? "" : ";") + row.name + "=" + row.label;
        if (!HasFeatures(row.needs)) {
            fprintf(stderr, "simdgray bench: no %s row, as this processor lacks %s\n", row.name, row.needsText);
            benchmark::AddCustomContext(std::string("skipped_") + row.name,
                                        std::string("the processor lacks ") + row.needsText);
        }
    }
    return text;
}

// Joins the numbers with commas: 0, 2 and 5 become "0,2,5", and an empty list gives an empty
// string.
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
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char directory[] = "/tmp/simdgray-bench-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        perror("simdgray bench: no directory for the bitmap files");
        return 1;
    }
    int status = RegisterLoadBenchmarks(directory) ? 0 : 1;
    if (status == 0)
        benchmark::RunSpecifiedBenchmarks();
    // Also reached when registering failed, as some files may have been written by then. They go
    // first because rmdir removes only an empty directory.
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
    benchmark::AddCustomContext("kernels", CatalogueContext());
    benchmark::AddCustomContext("last_level_cache", std::to_string(LastLevelCacheBytes() >> 10) + " KiB");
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
    // On the one-thread rows' processor, where the pool keeps this thread.
    benchmark::AddCustomContext("cycles_per_tick", MeasureCyclesPerTick());
    const KernelRow& fastest = FastestKernel();
    benchmark::AddCustomContext("threaded_kernel", fastest.name);
    benchmark::AddCustomContext("threads", std::to_string(pool.threads));
    benchmark::AddCustomContext("processors", ProcessorList(processors));
    const bool sameBytes = RecordThreadedDifference(contract, fastest, &pool);
    FreeWorkBuffers(&contract);
    RegisterConversions(fastest, &pool, &processors);

    const int status = sameBytes ? RunWithBitmapFiles() : 1;
    benchmark::Shutdown();
    StopRowThreads(&pool);
    return status;
}
