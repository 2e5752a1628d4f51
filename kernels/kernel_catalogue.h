// Every kernel of ConvertToGray's contract, one row each, slowest first:
// the unit tests, the benchmark and its report go through this table, so a
// new kernel is its file, its build line and its row here.
#pragma once

#include <stddef.h>

#include "kernels/gray_kernels.h"

struct KernelRow {
    // The tests' and the benchmark's name of the row, and the report's.
    const char* name;
    const char* label;
    ConvertFunction* convert;
    // The same with stores that go around the caches, or null.
    ConvertFunction* convertStreaming;
    // ProcessorFeatures bits the kernel needs, and what a processor without
    // them lacks, for a skip ("AVX-512 F or BW").
    unsigned needs;
    const char* needsText;
    // Ticks a pixel takes on one thread with the pixels in the caches, as
    // the bench measured them on a Zen 5: the split by threads weighs a
    // share of the work by it.
    double ticksPerPixel;
};

extern const KernelRow kKernelRows[];
extern const size_t kKernelRowCount;

// The last row the processor has what it needs for: the fastest kernel.
const KernelRow& FastestKernel();
