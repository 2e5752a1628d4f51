#pragma once

#include "bitmap/pixel32.h"

// Writes the gray of the first (width * height) / 4 * 4 pixels of source to
// destination: blue = green = red = Y, reserved = 0, where
//   Y = round_even((B * wB + G * wG) + (R * wR + A * 0))
// with every product and sum rounded to single precision.
// Both arrays must be 16-byte aligned, and (width * height) / 4 must be >= 1.
void ConvertToGray(const Pixel32* source, Pixel32* destination, int width, int height);

// The same contract one pixel at a time in scalar single precision: the
// definition that ConvertToGray and every faster kernel must equal byte for
// byte, and the expected values of every test.
void ConvertToGrayReference(const Pixel32* source, Pixel32* destination, int width, int height);

// Y of one pixel before its rounding to an integer, as ConvertToGrayReference
// computes it.
float ComputeGrayValue(Pixel32 pixel);
