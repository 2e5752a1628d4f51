// Built alone with AVX-512 F and BW but without contraction: the only fused
// multiply-adds are the three written out below, each exact before its one
// rounding.
#include "kernels/gray_kernels.h"

#include <stdint.h>

#include "gray/gray_weights.h"
#include "kernels/avx512_intrinsics.h"

// Conversions and additions share two pipes on the processors this is for,
// multiplies and FMAs two others, byte blends four: so the channels reach
// float by byte blends, not by conversions. A channel byte x blended into the
// low mantissa of 2^23 makes the float 2^23 + x exactly (green sits one byte
// up, so 2^23 + 256·x, met by its weight over 256), and
// fma(2^23 + x, w, -2^23·w) is x·w exactly before its one rounding: the
// contract's product. Then the contract's two additions in its order.
struct BlendConstants {
    __m512i exponent;
    __m512i redToLowByte;
    __m512i replicate;
    __m512 blueWeight, greenWeight, redWeight;
    __m512 blueOffset, greenOffset, redOffset;
    // The low byte and the byte above it of every pixel.
    __mmask64 lowBytes, secondBytes;
};

static inline __m512i ConvertSixteenToGray(__m512i pixels, const BlendConstants& c)
{
    __m512 blue = _mm512_castsi512_ps(_mm512_mask_blend_epi8(c.lowBytes, c.exponent, pixels));
    __m512 green = _mm512_castsi512_ps(_mm512_mask_blend_epi8(c.secondBytes, c.exponent, pixels));
    __m512 red = _mm512_castsi512_ps(_mm512_mask_shuffle_epi8(c.exponent, c.lowBytes, pixels, c.redToLowByte));
    // (B·wB + G·wG) + (R·wR + A·0), with A·0 = +0 left out as it changes nothing.
    __m512 sum = _mm512_add_ps(_mm512_add_ps(_mm512_fmadd_ps(blue, c.blueWeight, c.blueOffset),
                                             _mm512_fmadd_ps(green, c.greenWeight, c.greenOffset)),
                               _mm512_fmadd_ps(red, c.redWeight, c.redOffset));
    return _mm512_shuffle_epi8(_mm512_cvtps_epi32(sum), c.replicate);
}

static BlendConstants MakeConstants()
{
    // PSHUFB indices per 128-bit quarter: red (byte 2 of each pixel) into
    // the low byte; the low byte of each lane into blue, green and red, 0x80
    // (zero) into reserved. Red's are held in a register, as Clang, seeing
    // them, turns the one shuffle into shifts and blends of twice the work.
    const char z = (char)0x80;
    const float blue = kGrayWeights[0], green = kGrayWeights[1] * 0x1p-8f, red = kGrayWeights[2];
    const BlendConstants constants = {
        _mm512_set1_epi32(0x4B000000),
        InRegister(_mm512_broadcast_i32x4(_mm_setr_epi8(2, z, z, z, 6, z, z, z, 10, z, z, z, 14, z, z, z))),
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 0, 0, z, 4, 4, 4, z, 8, 8, 8, z, 12, 12, 12, z)),
        _mm512_set1_ps(blue),
        _mm512_set1_ps(green),
        _mm512_set1_ps(red),
        _mm512_set1_ps(-0x1p23f * blue),
        _mm512_set1_ps(-0x1p23f * green),
        _mm512_set1_ps(-0x1p23f * red),
        0x1111111111111111ull,
        0x2222222222222222ull,
    };
    return constants;
}

// Four, eight or twelve pixels: masked lanes are neither read nor written,
// so nothing past the last whole step of four is touched, nor can it fault.
static inline void ConvertFewToGray(const Pixel32* source, Pixel32* destination, int pixels, const BlendConstants& c)
{
    const __mmask16 lanes = (__mmask16)((1u << pixels) - 1);
    _mm512_mask_storeu_epi32(destination, lanes, ConvertSixteenToGray(_mm512_maskz_loadu_epi32(lanes, source), c));
}

static inline void StoreGray(Pixel32* destination, __m512i gray, bool stream)
{
    if (stream)
        _mm512_stream_si512((__m512i*)destination, gray);
    else
        _mm512_storeu_si512(destination, gray);
}

// Up to twelve pixels first, so that the whole steps start on a cache line
// of the array aligned to: the source for cached stores (on Zen 5 a load
// across two lines costs more than such a store), the destination for
// streaming ones, which must be aligned. Two steps of sixteen a turn, as one
// a turn left the loop's own counting in the way (0.108 ticks a pixel
// against 0.101 at 64×64). After streaming stores a fence, so that another
// thread that sees this call end sees the pixels too.
static inline void ConvertBlended(const Pixel32* source, Pixel32* destination, int width, int height, bool stream)
{
    BlendConstants constants = MakeConstants();
    // The two masks held in mask registers for the whole loop: Clang, left
    // to itself, loads both into one mask register again every step, which
    // cost it a quarter of its speed (0.133 ticks a pixel against 0.095).
#if defined(__GNUC__)
    __asm__("" : "+k"(constants.lowBytes), "+k"(constants.secondBytes));
#endif
    const int pixels = width * height / 4 * 4;
    const uintptr_t aligned = stream ? (uintptr_t)destination : (uintptr_t)source;
    int done = (int)((0u - (unsigned)aligned) % 64 / sizeof(Pixel32));
    if (done > pixels)
        done = pixels;
    if (done > 0)
        ConvertFewToGray(source, destination, done, constants);
    const Pixel32* in = source + done;
    Pixel32* out = destination + done;
    const Pixel32* pairsEnd = in + (pixels - done) / 32 * 32;
    for (; in != pairsEnd; in += 32, out += 32) {
        const __m512i first = ConvertSixteenToGray(InRegister(_mm512_loadu_si512(in)), constants);
        const __m512i second = ConvertSixteenToGray(InRegister(_mm512_loadu_si512(in + 16)), constants);
        StoreGray(out, first, stream);
        StoreGray(out + 16, second, stream);
    }
    if ((pixels - done) % 32 >= 16) {
        StoreGray(out, ConvertSixteenToGray(InRegister(_mm512_loadu_si512(in)), constants), stream);
        in += 16;
        out += 16;
    }
    done = (int)(in - source);
    if (done < pixels)
        ConvertFewToGray(in, out, pixels - done, constants);
    if (stream)
        _mm_sfence();
}

void ConvertToGrayAvx512Blend(const Pixel32* source, Pixel32* destination, int width, int height)
{
    ConvertBlended(source, destination, width, height, false);
}

void ConvertToGrayAvx512BlendStreaming(const Pixel32* source, Pixel32* destination, int width, int height)
{
    ConvertBlended(source, destination, width, height, true);
}
