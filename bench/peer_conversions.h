// Gray conversions of other libraries, called on our pixel arrays. Each is
// built only where its library was found. Neither promises our contract:
// how far each is from it is counted, not tested.
#pragma once

#include <stdint.h>

#include "bitmap/pixel32.h"

// OpenCV splits a conversion over a pool of threads unless told otherwise:
// threads is a count, or 0 for OpenCV's default, which OpenCvThreads gives.
void SetOpenCvThreads(int threads);
int OpenCvThreads();
// One gray byte per pixel.
void ConvertToGrayOpenCv(const Pixel32* source, uint8_t* gray, int width, int height);

// Gray in blue, green and red; the reserved byte is copied from the source.
void ConvertToGrayLibyuv(const Pixel32* source, Pixel32* destination, int width, int height);
