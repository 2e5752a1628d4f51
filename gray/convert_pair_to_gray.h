// The half of ConvertToGray's step that turns two pixels into two gray
// values, shared with the benchmark's copy of the kernel that differs only in
// how it loads the source.
#pragma once

#include <emmintrin.h>
#include <pmmintrin.h>

// Weights one pair of pixels held in the low 64 bits of pair and gives their
// gray values in lanes 0 and 1 (repeated in 2 and 3).
static inline __m128i ConvertPairToGray(__m128i pair, __m128i zero, __m128 weights)
{
    __m128i words = _mm_unpacklo_epi8(pair, zero);          // PUNPCKLBW
    __m128i secondWords = _mm_unpackhi_epi64(words, words); // PUNPCKHQDQ
    __m128i first = _mm_unpacklo_epi16(words, zero);        // PUNPCKLWD
    __m128i second = _mm_unpacklo_epi16(secondWords, zero); // PUNPCKLWD
    __m128 firstWeighted = _mm_mul_ps(_mm_cvtepi32_ps(first), weights);   // CVTDQ2PS, MULPS
    __m128 secondWeighted = _mm_mul_ps(_mm_cvtepi32_ps(second), weights); // CVTDQ2PS, MULPS
    // (B·wB + G·wG) and (R·wR + A·0) per pixel, then their sum: this grouping
    // is the definition of the gray value.
    __m128 partial = _mm_hadd_ps(firstWeighted, secondWeighted); // HADDPS
    __m128 sums = _mm_hadd_ps(partial, partial);                 // HADDPS
    return _mm_cvtps_epi32(sums); // CVTPS2DQ: current rounding mode, to nearest even
}
