// PLATFORM: everything but Windows.
// What the C runtime of a Windows console program sets up before main for the
// standard streams, done here from a constructor that runs before any other
// code of the program but the processor check:
// - a standard descriptor the process was started without is opened, so
//   that the first file or X connection the program opens cannot take its
//   number and receive its lines: 0 on /dev/null (no input), 1 and 2 on
//   /dev/full, where every write fails (ENOSPC) as a write to a missing
//   standard handle fails on Windows, so that a run that cannot write its
//   lines ends as the Windows builds do;
// - an output stream on a terminal writes every print at once; on a file or
//   a pipe it collects up to 4096 bytes;
// - the end of the process is taken over (process_end.cpp) before any other
//   code can register an exit handler: standard output is written before
//   standard error when the run ends.
// LIMITATIONS: where /dev/null or /dev/full cannot be opened, a missing
// descriptor stays closed; standard input keeps the C library's buffering; within the 4096
// bytes the C library decides when a print that does not fit is written.
// DEPENDENCIES: POSIX open, fcntl and isatty; the C standard library;
// process_end.cpp.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/posix/process_end.h"

static const size_t kStreamBufferSize = 4096;

static char s_outputBuffer[kStreamBufferSize];
static char s_errorBuffer[kStreamBufferSize];

static void OpenMissingDescriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so this takes the missing number.
        int opened = descriptor == STDIN_FILENO ? open("/dev/null", O_RDONLY) : open("/dev/full", O_WRONLY);
        if (opened != descriptor && opened >= 0) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}

static void BufferLikeTheConsoleRuntime(FILE* stream, char* buffer)
{
    if (isatty(fileno(stream)))
        setvbuf(stream, nullptr, _IONBF, 0);
    else
        setvbuf(stream, buffer, _IOFBF, kStreamBufferSize);
}

// Priority 102: right after the processor check (run/processor_check.cpp),
// before the constructors of every other file, so before anything can open a
// file, write a stream or register an exit handler.
__attribute__((constructor(102))) static void StartProcess()
{
    OpenMissingDescriptors();
    BufferLikeTheConsoleRuntime(stdout, s_outputBuffer);
    BufferLikeTheConsoleRuntime(stderr, s_errorBuffer);
    TakeOverProcessEnd();
}
