#include "run/name_line.h"

#include <stdio.h>
#include <string.h>

#include "platform/api/system.h"
#include "texts/print_text.h"
#include "texts/texts.h"

static const size_t kPathPartSize = 256;

void PrintNameLine(const char* path)
{
    char fileName[kPathPartSize];
    char extension[kPathPartSize];
    // A part of 256 bytes or more makes the splitter empty both parts and
    // report ERANGE; the line then shows empty brackets and the run goes on.
    _splitpath_s(path, nullptr, 0, nullptr, 0, fileName, sizeof fileName, extension, sizeof extension);
    char name[kPathPartSize * 2];
    snprintf(name, sizeof name, "%s%s", fileName, extension);
    PrintText(stdout, kTextNameLine, name);
}
