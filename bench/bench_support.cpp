#include "bench/bench_support.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/api/system.h"

std::string BenchmarkName(const char* what, ImageSize size)
{
    return std::string(what) + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
}

// glibc serves large blocks from mmap, 16 bytes into a page, until one is
// freed; from then on blocks up to that size come from its heap, one right
// after the other: a destination 16 bytes past its source's place in a
// page, and either anywhere in a cache line. A 64-byte load then spans two
// lines, and each load overlaps, in the low 12 address bits the processor
// compares first, the store just before it, and waits as if it depended on
// it (4K aliasing). Whole pages put every row on the same footing.
static const size_t kPageBytes = 4096;

WorkBuffers AllocateBenchBuffers(ImageSize size)
{
    WorkBuffers buffers;
    const size_t pixels = (size_t)size.width * (size_t)size.height;
    buffers.size = (DWORD)(pixels * sizeof(Pixel32));
    buffers.source = (Pixel32*)_aligned_malloc(buffers.size, kPageBytes);
    buffers.destination = (Pixel32*)_aligned_malloc(buffers.size, kPageBytes);
    if (buffers.source == nullptr || buffers.destination == nullptr)
        throw std::bad_alloc();
    for (size_t i = 0; i < pixels; ++i) {
        buffers.source[i] = Pixel32{(uint8_t)(i * 37), (uint8_t)(i * 5 + (i >> 8)), (uint8_t)(i * 113 + 7),
                                    (uint8_t)(i >> 4)};
    }
    // Touched once before timing, so that no run pays for first-use page faults.
    for (size_t i = 0; i < pixels; ++i)
        buffers.destination[i] = Pixel32{0, 0, 0, 0};
    return buffers;
}

size_t PixelCount(const WorkBuffers& buffers)
{
    return buffers.size / sizeof(Pixel32);
}

static double Fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void ReportFastestRepetition(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ComputeStatistics("min", Fastest);
}
