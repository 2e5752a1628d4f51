// The kernel's SSE2 and SSE3, asked of the processor before the program runs
// anything of its own. Only gray/ is built with them (see CMakeLists.txt), and
// this file and the probe are built for any x86 processor of its target, so on
// one without them the run ends with its error line instead of an illegal
// instruction.
#include "run/processor_check.h"

#include <stdio.h>
#include <stdlib.h>

#include "kernels/processor_features.h"
#include "run/error_line_wait.h"
#include "texts/print_text.h"
#include "texts/texts.h"

int CheckProcessor()
{
    if (HasFeatures(kSse2 | kSse3))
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
