#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bitmap/loaded_bitmap.h"
#include "platform/api/system.h"
#include "texts/print_text.h"
#include "texts/texts.h"
#include "run/command_line.h"
#include "run/error_line_wait.h"
#include "run/load_and_convert_bitmap.h"
#include "run/name_line.h"
#include "run/processor_check.h"
#include "run/program_version.h"
#include "ui/choose_bitmap_file.h"
#include "ui/display_phase.h"

static const size_t kPathSize = 260;

#ifdef _WIN32
// The runtime reports a path part too long for its buffer to the invalid
// parameter handler, whose default ends the process; the program wants the
// documented fallback instead (empty parts, ERANGE) and the run to go on.
static void IgnoreInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t)
{
}
#endif

static int RunSequence(int argc, _TCHAR* argv[])
{
#ifdef _WIN32
    _set_invalid_parameter_handler(IgnoreInvalidParameter);
#endif
    CommandLine line = ReadCommandLine(argc, argv);
    if (line.request == kShowUsage) {
        PrintText(stdout, kTextUsage);
        return 0;
    }
    if (line.request == kShowVersion) {
        PrintText(stdout, kTextVersion, _T(SIMDGRAY_VERSION_TEXT));
        return 0;
    }
    if (line.request == kRefuseOption) {
        PrintText(stderr, kTextUnknownOption, line.option);
        return -1;
    }
    _TCHAR path[kPathSize] = _T("");
    if (line.path != nullptr) {
        size_t length = _tcslen(line.path);
        if (length >= kPathSize) {
            PrintText(stderr, kTextPathTooLong);
            return -1;
        }
        memcpy(path, line.path, (length + 1) * sizeof *path);
    } else {
        // A cancelled dialog leaves path empty, and the open below reports it.
        ChooseBitmapFile(path);
    }

    FILE* file = OpenBitmapFile(path);
    if (file == nullptr)
        return -1;
    PrintNameLine(path);
    WorkBuffers buffers;
    if (!LoadAndConvertBitmap(file, &buffers))
        return -1;

    int status = RunDisplayPhase() ? 0 : -1;
    FreeWorkBuffers(&buffers);
    FreeLoadedBitmap();
    return status;
}

// The lines on standard output are the run's result: when they could not all
// be written (a full disk, a closed handle), a run that has succeeded so far
// has failed. A failed run has written its one error line already, and that
// line says why it failed.
static int FlushOutputOrFail(int status)
{
    bool written = fflush(stdout) == 0 && !ferror(stdout);
    if (status == 0 && !written) {
        PrintText(stderr, kTextWriteFailed);
        return -1;
    }
    return status;
}

// On Windows the wide entry point: the arguments as the system holds them,
// in UTF-16, so that a name outside the ANSI code page reaches the open
// whole instead of with its characters replaced.
int _tmain(int argc, _TCHAR* argv[])
{
#ifdef _MSC_VER
    // Elsewhere a constructor has checked already, before any static
    // initialiser (see run/processor_check.cpp).
    if (!CheckProcessor()) {
        WaitAfterErrorLine();
        return -1;
    }
#endif
    int status = FlushOutputOrFail(RunSequence(argc, argv));
#ifdef _WIN32
    if (status != 0)
        WaitAfterErrorLine();
#endif
    return status;
}
