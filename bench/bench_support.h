// What every benchmark of this folder shares: the image sizes, the program's
// work buffers laid out for timing, and the tick counter they are timed with.
#pragma once

#include <benchmark/benchmark.h>

#include <stddef.h>

#include <string>

#ifdef _MSC_VER
#include <intrin.h>
#else
#include <x86intrin.h>
#endif

#include "bitmap/pixel32.h"
#include "run/work_buffers.h"

struct ImageSize {
    int width;
    int height;
};

// An icon, a texture, a full-HD frame and a photo: from L1 cache to memory;
// and 128×128 and 256×256, where splitting by threads starts to pay.
static const ImageSize kImageSizes[] = {{64, 64}, {128, 128}, {256, 256}, {512, 512}, {1920, 1080}, {4096, 4096}};

// "what/WxH": the names the report script splits into kernel and size.
std::string BenchmarkName(const char* what, ImageSize size);

// The program's work buffers, released with FreeWorkBuffers, but each at the
// start of a page (the program asks for 16 bytes, which this satisfies), so
// that no access of up to 64 bytes spans two cache lines and source and
// destination lie at the same place in their pages; the source filled with
// varied colours.
WorkBuffers AllocateBenchBuffers(ImageSize size);
// The pixels of each buffer.
size_t PixelCount(const WorkBuffers& buffers);

// Runs work once per iteration. Records the time-stamp-counter ticks per
// unit (pixel or byte) under counterName, and bytes/s for bytesPerIteration.
template <typename Work>
void MeasureTicks(benchmark::State& state, const char* counterName, double unitsPerIteration,
                  double bytesPerIteration, Work work)
{
    // Unfenced, as the program reads it: over thousands of iterations the
    // few ticks of reordering at either end vanish.
    unsigned long long start = __rdtsc();
    for (auto _ : state) {
        work();
        benchmark::ClobberMemory();
    }
    unsigned long long end = __rdtsc();
    double iterations = (double)state.iterations();
    state.counters[counterName] = (double)(end - start) / (iterations * unitsPerIteration);
    state.SetBytesProcessed((int64_t)(iterations * bytesPerIteration));
}

// Adds the fastest repetition to the aggregates (median, mean, ...): on a
// shared machine it shows what the code can do, the median what a run meets.
void ReportFastestRepetition(benchmark::internal::Benchmark* benchmark);

// Writes one 32-bit BMP per image size into directory and registers the
// program's loader and a bare fread of the same files; false when a file
// cannot be written. The files stay until RemoveLoadBenchmarkFiles.
bool RegisterLoadBenchmarks(const std::string& directory);
void RemoveLoadBenchmarkFiles(const std::string& directory);
