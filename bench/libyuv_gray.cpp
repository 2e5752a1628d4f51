#include "bench/peer_conversions.h"

#include <libyuv/planar_functions.h>

void ConvertToGrayLibyuv(const Pixel32* source, Pixel32* destination, int width, int height)
{
    // "ARGB" in libyuv names the word order, which in memory is blue, green,
    // red, alpha: our pixel.
    libyuv::ARGBGrayTo((const uint8_t*)source, width * 4, (uint8_t*)destination, width * 4, width, height);
}
