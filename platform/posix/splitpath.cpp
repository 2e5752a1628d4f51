// PLATFORM: everything but Windows.
// The runtime's path splitter, _splitpath_s.
// LIMITATIONS: splits at '/' only, with no drive part (POSIX paths have none),
// and takes the bytes as they are (a UTF-8 path has no byte of a multibyte
// character that could be taken for '/' or '.'); no invalid-parameter
// handler is called: a part that does not fit gives ERANGE with every part
// emptied, the fallback the program asks the Windows runtime for.
// DEPENDENCIES: the C standard library.
#include "platform/api/runtime.h"

#include <errno.h>
#include <string.h>

// Copies [begin, end) into part when part is wanted; false when it does not fit.
static bool SplitPathCopyPart(const char* begin, const char* end, char* part, size_t partSize)
{
    if (part == nullptr)
        return true;
    size_t length = (size_t)(end - begin);
    if (length >= partSize)
        return false;
    memcpy(part, begin, length);
    part[length] = '\0';
    return true;
}

static void SplitPathClear(char* part, size_t partSize)
{
    if (part != nullptr && partSize > 0)
        part[0] = '\0';
}

// As the Microsoft runtime does it: a part that does not fit empties every
// part and gives ERANGE.
errno_t _splitpath_s(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize,
                     char* fname, size_t fnameSize, char* ext, size_t extSize)
{
    if (path == nullptr)
        return EINVAL;
    const char* end = path + strlen(path);
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const char* dot = strrchr(name, '.');
    if (dot == nullptr)
        dot = end;

    bool fits = SplitPathCopyPart(path, path, drive, driveSize) &&
                SplitPathCopyPart(path, name, dir, dirSize) &&
                SplitPathCopyPart(name, dot, fname, fnameSize) &&
                SplitPathCopyPart(dot, end, ext, extSize);
    if (fits)
        return 0;
    SplitPathClear(drive, driveSize);
    SplitPathClear(dir, dirSize);
    SplitPathClear(fname, fnameSize);
    SplitPathClear(ext, extSize);
    return ERANGE;
}
