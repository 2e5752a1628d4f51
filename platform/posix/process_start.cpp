// PLATFORM: everything but Windows.
// What the C runtime of a Windows console program sets up before main for the
// standard streams, done here from a constructor that runs before any other
// code of the program but the processor check:
// - descriptors 0, 1 and 2 that the process was started without are opened
//   on /dev/null, so that the first file or X connection the program opens
//   cannot take the place of standard output and receive its lines;
// - an output stream on a terminal writes every print at once; on a file or
//   a pipe it collects up to 4096 bytes, and at the end of the run standard
//   output is written before standard error, so that both streams on one
//   file or pipe read in the order they do on Windows (stderr would
//   otherwise come first, unbuffered and flushed first at exit).
// LIMITATIONS: a missing standard stream writes to /dev/null and succeeds,
// where on Windows its writes fail; standard input keeps the C library's
// buffering; within the 4096 bytes the C library decides when a print that
// does not fit is written; a process ended by a signal loses what its
// streams still hold, as a Windows process ended at once does.
// DEPENDENCIES: POSIX open, fcntl and isatty; the C standard library.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static const size_t kStreamBufferSize = 4096;

static char s_outputBuffer[kStreamBufferSize];
static char s_errorBuffer[kStreamBufferSize];

static void OpenMissingDescriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so this takes the missing number.
        int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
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

static void WriteOutputBeforeErrors()
{
    fflush(stdout);
    fflush(stderr);
}

// Priority 102: right after the processor check (run/processor_check.cpp),
// before the constructors of every other file, so before anything can open a
// file or write a stream.
__attribute__((constructor(102))) static void StartProcess()
{
    OpenMissingDescriptors();
    BufferLikeTheConsoleRuntime(stdout, s_outputBuffer);
    BufferLikeTheConsoleRuntime(stderr, s_errorBuffer);
    // Registered first, so it runs after every other handler that might
    // still print, and before the C library's own flush of all streams.
    atexit(WriteOutputBeforeErrors);
}
