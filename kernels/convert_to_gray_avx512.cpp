// Built alone with AVX-512 F and BW but without contraction: AVX-512 brings
// fused multiply-adds of its own (GCC's -mno-fma leaves them, Clang's takes
// AVX-512 away with them), so -ffp-contract=off alone keeps every product
// and every sum rounded on its own.
#include "kernels/gray_kernels.h"

#include <stdint.h>

#include "gray/gray_weights.h"
#include "kernels/avx512_intrinsics.h"

// The AVX2 kernel's scheme, sixteen pixels per step.
struct Avx512Constants {
    __m512i blueMask, greenMask, redMask;
    __m512 blueWeight, greenWeight, redWeight;
    __m512i replicate;
};

static inline __m512i ConvertSixteenToGray(__m512i pixels, const Avx512Constants& c)
{
    __m512 blue = _mm512_cvtepi32_ps(_mm512_and_si512(pixels, c.blueMask));
    __m512 green = _mm512_cvtepi32_ps(_mm512_and_si512(pixels, c.greenMask));
    __m512 red = _mm512_cvtepi32_ps(_mm512_and_si512(pixels, c.redMask));
    // (B·wB + G·wG) + (R·wR + A·0), with A·0 = +0 left out as it changes nothing.
    __m512 sum = _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(blue, c.blueWeight), _mm512_mul_ps(green, c.greenWeight)),
                               _mm512_mul_ps(red, c.redWeight));
    return _mm512_shuffle_epi8(_mm512_cvtps_epi32(sum), c.replicate);
}

// Four, eight or twelve pixels: masked lanes are neither read nor written,
// so nothing past the last whole step of four is touched, nor can it fault.
static inline void ConvertFewToGray(const Pixel32* source, Pixel32* destination, int pixels,
                                    const Avx512Constants& c)
{
    const __mmask16 lanes = (__mmask16)((1u << pixels) - 1);
    __m512i gray = ConvertSixteenToGray(_mm512_maskz_loadu_epi32(lanes, source), c);
    _mm512_mask_storeu_epi32(destination, lanes, gray);
}

void ConvertToGrayAvx512(const Pixel32* source, Pixel32* destination, int width, int height)
{
    // PSHUFB indices per 128-bit quarter: the low byte of each lane into
    // blue, green and red, 0x80 (zero) into reserved.
    const char z = (char)0x80;
    const Avx512Constants constants = {
        _mm512_set1_epi32(0x0000FF),
        _mm512_set1_epi32(0x00FF00),
        _mm512_set1_epi32(0xFF0000),
        _mm512_set1_ps(kGrayWeights[0]),
        _mm512_set1_ps(kGrayWeights[1] * 0x1p-8f),
        _mm512_set1_ps(kGrayWeights[2] * 0x1p-16f),
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, z, 4, 4, 4, z, 8, 8, 8, z, 12, 12, 12, z)),
    };
    const int pixels = width * height / 4 * 4;
    // The arrays are only 16-byte aligned: up to twelve pixels first, so
    // that the loads of the whole steps start on a cache line. On the Zen 5
    // part the bench was measured on, a load across two lines costs more
    // than a store across two lines does, so the source is the array
    // aligned to.
    int done = (int)((0u - (unsigned)(uintptr_t)source) % 64 / sizeof(Pixel32));
    if (done > pixels)
        done = pixels;
    if (done > 0)
        ConvertFewToGray(source, destination, done, constants);
    for (; pixels - done >= 16; done += 16) {
        __m512i gray = ConvertSixteenToGray(InRegister(_mm512_load_si512(source + done)), constants);
        _mm512_storeu_si512(destination + done, gray);
    }
    if (done < pixels)
        ConvertFewToGray(source + done, destination + done, pixels - done, constants);
}
