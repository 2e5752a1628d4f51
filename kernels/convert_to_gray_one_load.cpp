// ConvertToGray's own instruction sequence with the one change the compiler
// would not make by itself: the source is loaded once per step. Left alone,
// it folds the load into PSHUFD and loads the same 16 bytes a second time
// for the lower pair. What this kernel takes is what the sequence allows.
#include "kernels/gray_kernels.h"

#include <emmintrin.h>

#include "gray/convert_pair_to_gray.h"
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
