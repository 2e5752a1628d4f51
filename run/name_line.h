#pragma once

#include "platform/api/system.h"

// Writes the name line: the last component of path, as the runtime's path
// splitter sees it (empty when a part of it is too long for the splitter).
void PrintNameLine(const _TCHAR* path);
