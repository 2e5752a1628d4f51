/*
 * Forwards shared-open and 64-bit seek calls to stdio, ignoring the share flag.
 */
#include "platform/runtime.h"

#include <sys/types.h>

FILE* _fsopen(const char* path, const char* mode, int)
{
    return fopen(path, mode);
}

int _fseeki64(FILE* file, long long offset, int origin)
{
    return fseeko(file, (off_t)offset, origin);
}

long long _ftelli64(FILE* file)
{
    // ftello's -1 on failure stays -1 through the cast.
    return (long long)ftello(file);
}
