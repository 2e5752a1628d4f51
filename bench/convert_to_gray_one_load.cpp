// ConvertToGray's own instruction sequence with the one change the compiler
// would not make by itself: the source is loaded once per step. Left alone,
// it folds the load into PSHUFD and loads the same 16 bytes a second time
// for the lower pair. What this kernel takes is what the sequence allows.
#include "bench/gray_kernels.h"

#include <emmintrin.h>
#include <pmmintrin.h>

#include "gray/gray_weights.h"

// Holds a value in a register: an empty asm the compiler cannot see
// through, so the load that produced it cannot be folded into its users.
static inline __m128i InRegister(__m128i value)
{
#if defined(__GNUC__)
    __asm__("" : "+x"(value));
#endif
    return value;
}

static inline __m128i ConvertPairToGray(__m128i pair, __m128i zero, __m128 weights)
{
    __m128i words = _mm_unpacklo_epi8(pair, zero);
    __m128i secondWords = _mm_unpackhi_epi64(words, words);
    __m128i first = _mm_unpacklo_epi16(words, zero);
    __m128i second = _mm_unpacklo_epi16(secondWords, zero);
    __m128 firstWeighted = _mm_mul_ps(_mm_cvtepi32_ps(first), weights);
    __m128 secondWeighted = _mm_mul_ps(_mm_cvtepi32_ps(second), weights);
    __m128 partial = _mm_hadd_ps(firstWeighted, secondWeighted);
    __m128 sums = _mm_hadd_ps(partial, partial);
    return _mm_cvtps_epi32(sums);
}

void ConvertToGrayOneLoad(const Pixel32* source, Pixel32* destination, int width, int height)
{
    const __m128 weights = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)kGrayWeights));
    const __m128i zero = _mm_setzero_si128();
    const __m128i* in = (const __m128i*)source;
    __m128i* out = (__m128i*)destination;
    const int steps = width * height / 4;
    for (int k = 0; k < steps; ++k) {
        __m128i pixels = InRegister(_mm_load_si128(in + k));
        __m128i upper = ConvertPairToGray(_mm_shuffle_epi32(pixels, 0x0E), zero, weights);
        __m128i lower = ConvertPairToGray(pixels, zero, weights);
        __m128i gray = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(upper), _mm_castsi128_pd(lower)));
        gray = _mm_or_si128(gray, _mm_slli_si128(gray, 1));
        gray = _mm_or_si128(gray, _mm_slli_si128(gray, 1));
        _mm_store_si128(out + k, gray);
    }
}
