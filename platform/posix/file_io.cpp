// PLATFORM: everything but Windows.
// The C runtime's shared open and 64-bit seek calls, on stdio.
// LIMITATIONS: POSIX files carry no share modes, so the share flag is not
// looked at. A folder is refused as Windows refuses it (errno EACCES);
// every other kind of file (a pipe, a device) opens as fopen opens it.
// DEPENDENCIES: stdio (fopen, fseeko, ftello), fstat.
#include "platform/api/runtime.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>

FILE* _fsopen(const char* path, const char* mode, int)
{
    FILE* file = fopen(path, mode);
    if (file == nullptr)
        return nullptr;
    // POSIX opens a folder for reading; Windows cannot open it as a file.
    struct stat info;
    if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
        fclose(file);
        errno = EACCES;
        return nullptr;
    }
    return file;
}

int _fseeki64(FILE* file, long long offset, int origin)
{
    return fseeko(file, (off_t)offset, origin);
}

long long _ftelli64(FILE* file)
{
    return (long long)ftello(file);
}
