#include "kernels/processor_features.h"

#ifdef _MSC_VER
#include <intrin.h>
#else
#include <cpuid.h>
#endif

// EAX, EBX, ECX, EDX of a CPUID leaf; all zero past the highest leaf, and
// on a 32-bit processor too old to have CPUID at all.
struct CpuidLeaf {
    unsigned registers[4];
};

static CpuidLeaf ReadLeaf(unsigned leaf)
{
    CpuidLeaf result = {{0, 0, 0, 0}};
#ifdef _MSC_VER
    int highest[4];
    __cpuid(highest, 0);
    if ((unsigned)highest[0] >= leaf)
        __cpuidex((int*)result.registers, (int)leaf, 0);
#else
    if ((unsigned)__get_cpuid_max(0, nullptr) >= leaf)
        __cpuid_count(leaf, 0, result.registers[0], result.registers[1], result.registers[2], result.registers[3]);
#endif
    return result;
}

// XCR0: which register states the system saves on a switch. Written as the
// instruction itself, since the compiler's intrinsic asks for a target
// option that this file, built for any processor, does not have.
static unsigned long long ReadSavedStates()
{
#ifdef _MSC_VER
    return _xgetbv(0);
#else
    unsigned low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return ((unsigned long long)high << 32) | low;
#endif
}

// Leaf 1: SSE2 in EDX bit 26, SSE3 in ECX bit 0, OSXSAVE in ECX bit 27.
// Leaf 7: AVX2 in EBX bit 5, AVX-512 F in bit 16, BW in bit 30. XCR0: SSE
// and AVX state in bits 1 and 2, the mask and upper vector registers of
// AVX-512 in bits 5 to 7.
static unsigned AskProcessor()
{
    const CpuidLeaf leaf1 = ReadLeaf(1);
    unsigned features = 0;
    if (leaf1.registers[3] & (1u << 26))
        features |= kSse2;
    if (leaf1.registers[2] & (1u << 0))
        features |= kSse3;
    if ((leaf1.registers[2] & (1u << 27)) == 0)
        return features;
    const unsigned long long states = ReadSavedStates();
    const unsigned leaf7 = ReadLeaf(7).registers[1];
    if ((states & 0x6) == 0x6 && (leaf7 & (1u << 5)))
        features |= kAvx2;
    if ((states & 0xE6) == 0xE6) {
        if (leaf7 & (1u << 16))
            features |= kAvx512F;
        if (leaf7 & (1u << 30))
            features |= kAvx512Bw;
    }
    return features;
}

bool HasFeatures(unsigned needs)
{
    static const unsigned features = AskProcessor();
    return (features & needs) == needs;
}
