// Built alone with AVX2 but without FMA, and without contraction, so that
// every product and every sum is rounded on its own as the contract says.
#include "kernels/gray_kernels.h"

#include <immintrin.h>

#include "gray/gray_weights.h"

// The vertical SSE2 kernel's scheme, eight pixels per step: planes masked in
// place and met by weights scaled by the same power of two (exact, so the
// products are the contract's), no horizontal adds.
struct Avx2Constants {
    __m256i blueMask, greenMask, redMask;
    __m256 blueWeight, greenWeight, redWeight;
    __m256i replicate;
};

static inline __m256i ConvertEightToGray(__m256i pixels, const Avx2Constants& c)
{
    __m256 blue = _mm256_cvtepi32_ps(_mm256_and_si256(pixels, c.blueMask));
    __m256 green = _mm256_cvtepi32_ps(_mm256_and_si256(pixels, c.greenMask));
    __m256 red = _mm256_cvtepi32_ps(_mm256_and_si256(pixels, c.redMask));
    // (B·wB + G·wG) + (R·wR + A·0), with A·0 = +0 left out as it changes nothing.
    __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(blue, c.blueWeight), _mm256_mul_ps(green, c.greenWeight)),
                               _mm256_mul_ps(red, c.redWeight));
    return _mm256_shuffle_epi8(_mm256_cvtps_epi32(sum), c.replicate);
}

void ConvertToGrayAvx2(const Pixel32* source, Pixel32* destination, int width, int height)
{
    // PSHUFB indices per 128-bit half: the low byte of each lane into blue,
    // green and red, 0x80 (zero) into reserved.
    const char z = (char)0x80;
    const Avx2Constants constants = {
        _mm256_set1_epi32(0x0000FF),
        _mm256_set1_epi32(0x00FF00),
        _mm256_set1_epi32(0xFF0000),
        _mm256_set1_ps(kGrayWeights[0]),
        _mm256_set1_ps(kGrayWeights[1] * 0x1p-8f),
        _mm256_set1_ps(kGrayWeights[2] * 0x1p-16f),
        _mm256_setr_epi8(0, 0, 0, z, 4, 4, 4, z, 8, 8, 8, z, 12, 12, 12, z,
                         0, 0, 0, z, 4, 4, 4, z, 8, 8, 8, z, 12, 12, 12, z),
    };
    const int steps = width * height / 4;
    const int pairs = steps / 2;
    // The arrays are only 16-byte aligned, so the 32-byte accesses take the
    // unaligned forms, which cost nothing extra on aligned data.
    const __m256i* in = (const __m256i*)source;
    __m256i* out = (__m256i*)destination;
    for (int k = 0; k < pairs; ++k)
        _mm256_storeu_si256(out + k, ConvertEightToGray(_mm256_loadu_si256(in + k), constants));
    if (steps % 2 != 0) {
        // The last four pixels in the low half of a register whose high half
        // is zero; only the low half is stored.
        const int last = steps - 1;
        __m256i pixels = _mm256_zextsi128_si256(_mm_load_si128((const __m128i*)source + last));
        __m256i gray = ConvertEightToGray(pixels, constants);
        _mm_store_si128((__m128i*)destination + last, _mm256_castsi256_si128(gray));
    }
}
