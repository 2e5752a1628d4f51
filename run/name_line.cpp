#include "run/name_line.h"

#include <stdio.h>
#include <string.h>

#include "texts/print_text.h"
#include "texts/texts.h"

static const size_t kPathPartSize = 256;

void PrintNameLine(const _TCHAR* path)
{
    _TCHAR fileName[kPathPartSize];
    _TCHAR extension[kPathPartSize];
    // A part of 256 characters or more makes the splitter empty both parts
    // and report ERANGE; the line then shows empty brackets and the run goes
    // on. (On Windows they are UTF-16 units, elsewhere bytes.)
    _tsplitpath_s(path, nullptr, 0, nullptr, 0, fileName, kPathPartSize, extension, kPathPartSize);
    _TCHAR name[kPathPartSize * 2];
    size_t fileNameLength = _tcslen(fileName);
    memcpy(name, fileName, fileNameLength * sizeof *name);
    memcpy(name + fileNameLength, extension, (_tcslen(extension) + 1) * sizeof *name);
    PrintText(stdout, kTextNameLine, name);
}
