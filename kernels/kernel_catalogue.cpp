/*
 * Ties each kernel to the features it needs and picks one for the running processor. The choice
 * rests on row order alone, since the measured ticks are never compared here: a new row must stand
 * after every slower one.
 */
#include "kernels/kernel_catalogue.h"

#include "gray/convert_to_gray.h"
#include "kernels/processor_features.h"

// The ticks per pixel are the bench's medians at 64×64 on one Zen 5
// processor (docs/performance.md). Where a kernel runs slower, its shares
// only grow.
const KernelRow kKernelRows[] = {
    {"ConvertToGrayReference", "scalar loop, same arithmetic", ConvertToGrayReference, nullptr, kSse2 | kSse3,
     "SSE2 or SSE3", 2.7},
    {"ConvertToGray", "ConvertToGray, as the program runs it", ConvertToGray, nullptr, kSse2 | kSse3,
     "SSE2 or SSE3", 1.75},
    {"OneLoad", "ConvertToGray's sequence, one load per step", ConvertToGrayOneLoad, nullptr, kSse2 | kSse3,
     "SSE2 or SSE3", 1.75},
    {"VerticalSse2", "vertical SSE2", ConvertToGrayVertical, nullptr, kSse2, "SSE2", 0.61},
    {"Avx2", "AVX2, 8 pixels per step", ConvertToGrayAvx2, ConvertToGrayAvx2Streaming, kAvx2, "AVX2", 0.26},
    {"Avx512", "AVX-512, 16 pixels per step", ConvertToGrayAvx512, nullptr, kAvx512F | kAvx512Bw,
     "AVX-512 F or BW", 0.13},
    {"Avx512Blend", "AVX-512, blends and exact FMAs", ConvertToGrayAvx512Blend, ConvertToGrayAvx512BlendStreaming,
     kAvx512F | kAvx512Bw, "AVX-512 F or BW", 0.106},
};
// Taken from the array itself, so an added row is counted without an edit here.
const size_t kKernelRowCount = sizeof kKernelRows / sizeof kKernelRows[0];

const KernelRow& FastestKernel()
{
    // Row 0 is also the answer when no row's needs are met.
    size_t fastest = 0;
    for (size_t i = 0; i < kKernelRowCount; ++i) {
        // All the needed bits must be present. With SSE2, SSE3 and AVX2 but no AVX-512, rows 0 to
        // 4 pass and Avx2 is left.
        if (HasFeatures(kKernelRows[i].needs))
            fastest = i;
    }
    return kKernelRows[fastest];
}
