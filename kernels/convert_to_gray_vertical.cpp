#include "kernels/gray_kernels.h"

#include <emmintrin.h>

#include "gray/gray_weights.h"

// Each plane is masked in place instead of shifted down: green arrives as
// G·2^8 and red as R·2^16, both exact in single precision, and meets a
// weight scaled by 2^-8 or 2^-16, also exact. Scaling by powers of two
// commutes with rounding, so every product is the contract's own, bit for
// bit, one operation earlier.
struct VerticalConstants {
    __m128i blueMask, greenMask, redMask;
    __m128 blueWeight, greenWeight, redWeight;
    __m128i replicate;
};

static inline __m128i ConvertFourToGray(__m128i pixels, const VerticalConstants& c)
{
    __m128 blue = _mm_cvtepi32_ps(_mm_and_si128(pixels, c.blueMask));
    __m128 green = _mm_cvtepi32_ps(_mm_and_si128(pixels, c.greenMask));
    __m128 red = _mm_cvtepi32_ps(_mm_and_si128(pixels, c.redMask));
    // (B·wB + G·wG) + (R·wR + A·0): A·0 is +0 for every byte and leaves R·wR
    // as it is, so the reserved plane is never formed.
    __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(blue, c.blueWeight), _mm_mul_ps(green, c.greenWeight)),
                            _mm_mul_ps(red, c.redWeight));
    __m128i gray = _mm_cvtps_epi32(sum);
    // Y·0x0101 in the low word gives blue and green, Y << 16 gives red; the
    // high word of each lane is 0, so PMADDWD adds nothing to the product.
    return _mm_or_si128(_mm_madd_epi16(gray, c.replicate), _mm_slli_epi32(gray, 16));
}

void ConvertToGrayVertical(const Pixel32* source, Pixel32* destination, int width, int height)
{
    const VerticalConstants constants = {
        _mm_set1_epi32(0x0000FF),
        _mm_set1_epi32(0x00FF00),
        _mm_set1_epi32(0xFF0000),
        _mm_set1_ps(kGrayWeights[0]),
        _mm_set1_ps(kGrayWeights[1] * 0x1p-8f),
        _mm_set1_ps(kGrayWeights[2] * 0x1p-16f),
        _mm_set1_epi32(0x0101),
    };
    const __m128i* in = (const __m128i*)source;
    __m128i* out = (__m128i*)destination;
    const int steps = width * height / 4;
    for (int k = 0; k < steps; ++k)
        _mm_store_si128(out + k, ConvertFourToGray(_mm_load_si128(in + k), constants));
}
