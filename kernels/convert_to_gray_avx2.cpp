// Built alone with AVX2 but without FMA, and without contraction, so that
// every product and every sum is rounded on its own as the contract says.
#include "kernels/gray_kernels.h"

#include <stdint.h>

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

// One step of four pixels in the low half of a register whose high half is
// zero; only the low half is stored.
static inline void ConvertFourToGray(const Pixel32* source, Pixel32* destination, const Avx2Constants& c)
{
    __m256i gray = ConvertEightToGray(_mm256_zextsi128_si256(_mm_load_si128((const __m128i*)source)), c);
    _mm_store_si128((__m128i*)destination, _mm256_castsi256_si128(gray));
}

// Streaming stores must be 32-byte aligned, and the arrays are only 16: a
// first step of four where the destination needs it. The other accesses
// take the unaligned forms, which cost nothing extra on aligned data. After
// streaming stores a fence, so that another thread that sees this call end
// sees the pixels too.
static inline void ConvertInEights(const Pixel32* source, Pixel32* destination, int width, int height, bool stream)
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
    int steps = width * height / 4;
    if (stream && (uintptr_t)destination % 32 != 0) {
        ConvertFourToGray(source, destination, constants);
        source += 4;
        destination += 4;
        --steps;
    }
    const int pairs = steps / 2;
    const __m256i* in = (const __m256i*)source;
    __m256i* out = (__m256i*)destination;
    for (int k = 0; k < pairs; ++k) {
        __m256i gray = ConvertEightToGray(_mm256_loadu_si256(in + k), constants);
        if (stream)
            _mm256_stream_si256(out + k, gray);
        else
            _mm256_storeu_si256(out + k, gray);
    }
    if (steps % 2 != 0)
        ConvertFourToGray(source + 8 * pairs, destination + 8 * pairs, constants);
    if (stream)
        _mm_sfence();
}

void ConvertToGrayAvx2(const Pixel32* source, Pixel32* destination, int width, int height)
{
    ConvertInEights(source, destination, width, height, false);
}

void ConvertToGrayAvx2Streaming(const Pixel32* source, Pixel32* destination, int width, int height)
{
    ConvertInEights(source, destination, width, height, true);
}
