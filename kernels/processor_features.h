// What the processor has, asked of it once: the program's processor check
// and every kernel's row in the catalogue read the same answer. Built for
// any x86 processor of its target, as it runs before the program's check.
#pragma once

// One bit per instruction set, each only where the system also saves the
// registers it uses.
enum {
    kSse2 = 1 << 0,
    kSse3 = 1 << 1,
    kAvx2 = 1 << 2,
    kAvx512F = 1 << 3,
    kAvx512Bw = 1 << 4,
};

// Whether the processor has every set of needs.
bool HasFeatures(unsigned needs);
