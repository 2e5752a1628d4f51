// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The X display connection that the window stand-ins share.
// LIMITATIONS: see x11_display.cpp.
// DEPENDENCIES: x11_display.cpp (Xlib).
#pragma once

#include <X11/Xlib.h>

// The process's connection, opened on the first call; null when no display
// can be reached within the time bound.
Display* OpenX11Display();

// Ends the run with the lost-display line when the server has refused a
// request since the connection was opened; Xlib allows no ending inside its
// error handler, so the event loop asks here.
void EndRunIfRequestFailed();
