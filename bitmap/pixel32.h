#pragma once

#include <stdint.h>

// One pixel of a 32-bit bitmap, in the byte order of the file and of the screen.
struct Pixel32 {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};

static_assert(sizeof(Pixel32) == 4, "a pixel is four bytes");
