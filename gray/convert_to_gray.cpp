// Built with SSE2 and SSE3 enabled and without floating-point contraction:
// a fused multiply-add would round each product and sum once instead of twice
// and change the gray of some colours.
#include "gray/convert_to_gray.h"

#include <emmintrin.h>

#include "gray/convert_pair_to_gray.h"
#include "gray/gray_weights.h"

void ConvertToGray(const Pixel32* source, Pixel32* destination, int width, int height)
{
    const __m128 weights = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)kGrayWeights)); // MOVDQU
    const __m128i zero = _mm_setzero_si128();                                                // PXOR
    const __m128i* in = (const __m128i*)source;
    __m128i* out = (__m128i*)destination;
    const int steps = width * height / 4;
    for (int k = 0; k < steps; ++k) {
        __m128i pixels = _mm_load_si128(in + k); // MOVDQA
        __m128i upper = ConvertPairToGray(_mm_shuffle_epi32(pixels, 0x0E), zero, weights); // PSHUFD
        __m128i lower = ConvertPairToGray(pixels, zero, weights);
        // MOVSD: Y0, Y1 from the lower pair under Y2, Y3 of the upper pair.
        __m128i gray = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(upper), _mm_castsi128_pd(lower)));
        // Every Y is 0..255, so two one-byte shifts copy it into green and red
        // and leave the reserved byte 0.
        gray = _mm_or_si128(gray, _mm_slli_si128(gray, 1)); // PSLLDQ, POR
        gray = _mm_or_si128(gray, _mm_slli_si128(gray, 1)); // PSLLDQ, POR
        _mm_store_si128(out + k, gray);                     // MOVDQA
    }
}
