// SIDE: the API the program includes; declarations only.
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
#include <tchar.h>
#else
#include "platform/api/win32_types.h"
#include "platform/api/win32_dialog.h"
#include "platform/api/win32_window.h"
#include "platform/api/console_keys.h"
#include "platform/api/runtime.h"
#endif
