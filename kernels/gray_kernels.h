// Kernels with ConvertToGray's contract, built only to be measured against
// it: the same bytes for every input, the same preconditions (16-byte aligned
// arrays, (width * height) / 4 >= 1 steps of four pixels), but written for
// speed. The program never calls them.
#pragma once

#include "bitmap/pixel32.h"

// The signature every kernel of the contract shares.
typedef void ConvertFunction(const Pixel32* source, Pixel32* destination, int width, int height);

// ConvertToGray's instruction sequence with the source loaded once per step:
// the yardstick for how close the compiled kernel comes to its sequence.
void ConvertToGrayOneLoad(const Pixel32* source, Pixel32* destination, int width, int height);

// SSE2 only, blue, green and red in planes across the lanes, so that every
// operation works on four pixels and nothing is added horizontally.
void ConvertToGrayVertical(const Pixel32* source, Pixel32* destination, int width, int height);

// The kernels below need more than SSE3: call each only where its row in
// the catalogue (kernels/kernel_catalogue.h) says the processor has what it
// needs.

// The vertical scheme in 256-bit registers, eight pixels per step (AVX2).
// The streaming forms here and below write around the caches, for work
// larger than they are; the arrays need only the contract's alignment.
void ConvertToGrayAvx2(const Pixel32* source, Pixel32* destination, int width, int height);
void ConvertToGrayAvx2Streaming(const Pixel32* source, Pixel32* destination, int width, int height);

// The same in 512-bit registers, sixteen pixels per step, with masked
// accesses for the last four, eight or twelve pixels (AVX-512 F and BW).
void ConvertToGrayAvx512(const Pixel32* source, Pixel32* destination, int width, int height);

// Sixteen pixels per step with fewer operations: the channels brought to
// float by byte blends and exact fused multiply-adds instead of conversions
// (AVX-512 F and BW).
void ConvertToGrayAvx512Blend(const Pixel32* source, Pixel32* destination, int width, int height);
void ConvertToGrayAvx512BlendStreaming(const Pixel32* source, Pixel32* destination, int width, int height);
