// What the AVX-512 kernels' files share: the intrinsics, and a way to keep
// a value in a register. Only for files built with AVX-512.
#pragma once

// GCC 12's AVX-512 header leaves the unused merge source of its unmasked
// conversions self-initialised, which -Wall reports at every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Holds a value in a register: an empty asm the compiler cannot see
// through. A load so held is not folded into each of its users, which would
// read the same 64 bytes once per user; a constant so held is not known to
// the compiler, which cannot then rewrite the operation it feeds.
static inline __m512i InRegister(__m512i value)
{
#if defined(__GNUC__)
    __asm__("" : "+v"(value));
#endif
    return value;
}
