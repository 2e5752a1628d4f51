#pragma once

#include "platform/api/system.h"

// Asks the user for a bitmap in the system's Open dialog. path is the run's
// path buffer of 260 characters (UTF-16 units on Windows, bytes elsewhere).
// Gives 1 with the chosen path copied into path; 0 when the dialog was
// cancelled, closed or failed, leaving path as it was.
int ChooseBitmapFile(_TCHAR* path);
