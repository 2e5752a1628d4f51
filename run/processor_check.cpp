// The kernel's SSE2 and SSE3, asked of the processor before the program runs
// anything of its own. Only gray/ is built with them (see CMakeLists.txt), and
// this file is built for any x86 processor of its target, so on one without
// them the run ends with its error line instead of an illegal instruction.
#include "run/processor_check.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _MSC_VER
#include <intrin.h>
#else
#include <cpuid.h>
#endif

#include "run/error_line_wait.h"
#include "texts/print_text.h"
#include "texts/texts.h"

// CPUID leaf 1 reports SSE2 in bit 26 of EDX and SSE3 in bit 0 of ECX.
static const unsigned kSse2InEdx = 1u << 26;
static const unsigned kSse3InEcx = 1u << 0;

static bool HasKernelInstructions()
{
#ifdef _MSC_VER
    int registers[4]; // EAX, EBX, ECX, EDX
    __cpuid(registers, 0);
    if (registers[0] < 1)
        return false;
    __cpuid(registers, 1);
    unsigned ecx = (unsigned)registers[2];
    unsigned edx = (unsigned)registers[3];
#else
    unsigned eax, ebx, ecx, edx;
    // False as well on a 32-bit processor too old to have CPUID at all.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
#endif
    return (edx & kSse2InEdx) != 0 && (ecx & kSse3InEcx) != 0;
}

int CheckProcessor()
{
    if (HasKernelInstructions())
        return 1;
    PrintText(stderr, kTextProcessorUnsupported);
    return 0;
}

#ifdef __GNUC__
// Priority 101, the first one open to programs, and this file is linked into
// the program itself: the check runs before every other constructor and
// static initialiser of the program, the start-up of the standard streams on
// Linux (platform/posix/process_start.cpp, 102) included, and before main.
// What runs earlier is the system's loader and the runtime's own start-up,
// built for any processor of the target. Nothing has been written yet, so the
// error line is all the run prints; exit gives -1 as main would. MSVC has no
// such priority: there main checks first, after the runtime's start-up and
// static initialisers, which that compiler builds without SSE3 (it has no
// switch for it) and, on 32 bits, without SSE2 (/arch:IA32).
__attribute__((constructor(101))) static void EndOnUnsupportedProcessor()
{
    if (!CheckProcessor()) {
#ifdef _WIN32
        WaitAfterErrorLine();
#endif
        exit(-1);
    }
}
#endif
