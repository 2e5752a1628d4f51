#pragma once

#include "bitmap/pixel32.h"

// Writes the gray of the first (width * height) / 4 * 4 pixels of source to
// destination: blue = green = red = Y, reserved = 0, where
//   Y = round_even((B * wB + G * wG) + (R * wR + A * 0))
// with every product and sum rounded to single precision.
// Both arrays must be 16-byte aligned, and (width * height) / 4 must be >= 1.
void ConvertToGray(const Pixel32* source, Pixel32* destination, int width, int height);
