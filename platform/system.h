// The one place that decides where the Win32 and C runtime names come from:
// the real headers on Windows, our own stand-ins everywhere else.
#pragma once

#ifdef _WIN32
#include <windows.h>
#include <commdlg.h>
#include <conio.h>
#include <malloc.h>
#include <share.h>
#include <stdio.h>
#include <stdlib.h>
#else
#include "platform/win32_types.h"
#include "platform/win32_dialog.h"
#include "platform/win32_window.h"
#include "platform/console_keys.h"
#include "platform/runtime.h"
#endif
