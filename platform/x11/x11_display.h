// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The X display connection that the window stand-ins share, and the time
// bound on every wait for it.
// LIMITATIONS: see x11_display.cpp.
// DEPENDENCIES: x11_display.cpp (Xlib through xlib_functions.h).
#pragma once

#include <X11/Xlib.h>

// The process's connection, opened on the first call, with libX11 loaded
// then; null, on that call and every later one, when there is no libX11 or
// no display can be reached within the time bound.
Display* OpenX11Display();

// Every call that may write to the server or wait for its answer is made
// between these two (xlib_functions.h makes each such call so): when the
// server keeps it waiting for the time bound, the run ends.
void BeginServerWait();
void EndServerWait();

// Said by each exit handler of the backend before it calls Xlib: from then
// on a lost display ends the process at once, as exit may not be called
// again.
void BeginClosingAtExit();

// A lost display ends the run with the no-window line while the window is
// being made, and with the lost-display line once it is shown.
void MarkWindowShown();

// A window another client has destroyed: the server's refusals of requests
// that name it are no fault of the connection.
void NoteWindowGone(Window window);

// Ends the run with the lost-display line when the server has refused a
// request since the last call; Xlib allows no ending inside its error
// handler, so the event loop asks here.
void EndRunIfRequestFailed();
