// The window that shows the gray bitmap, and its window procedure.
#pragma once

#include "platform/api/system.h"

// Registers the "TEST" class and creates the visible, fixed-size window whose
// client area fits header's image. Null when the class cannot be registered;
// otherwise whatever CreateWindowExA gave, null included.
HWND CreateDisplayWindow(const BITMAPINFOHEADER* header);

// Paints the loaded bitmap, ends the message loop when the window goes, and
// leaves everything else to the system.
LRESULT CALLBACK DisplayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
