// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The Xlib functions the backend calls, looked up once in libX11 when the
// first window needs a display (xlib_functions.cpp), and their Xlib names
// mapped onto that record, so that the calls read as Xlib calls. Every call
// that may write to the server or wait for its answer is made within the
// connection's time bound (x11_display.cpp); the others go straight to the
// library. Include this header after every other X header, and alone of the
// X headers in a file that calls Xlib: the names are macros from here on.
// LIMITATIONS: only the functions the backend uses; a libX11 without one of
// them is no libX11.
// DEPENDENCIES: the Xlib headers (declarations only, no library to link);
// xlib_functions.cpp (dlopen); x11_display.cpp for the time bound.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <type_traits>

#include "platform/x11/x11_display.h"

// The program's one record of functions: libX11 is looked up at run time,
// not linked. Each member has the type of the Xlib function it is named
// after, from Xlib's own declaration.
struct XlibFunctions {
    decltype(&::XOpenDisplay) OpenDisplay;
    decltype(&::XCloseDisplay) CloseDisplay;
    decltype(&::XSetErrorHandler) SetErrorHandler;
    decltype(&::XSetIOErrorHandler) SetIOErrorHandler;
    decltype(&::XInternAtom) InternAtom;
    decltype(&::XCreateFontCursor) CreateFontCursor;
    decltype(&::XCreateWindow) CreateWindow;
    decltype(&::XDestroyWindow) DestroyWindow;
    decltype(&::XMapWindow) MapWindow;
    decltype(&::XChangeProperty) ChangeProperty;
    decltype(&::Xutf8TextListToTextProperty) Utf8TextListToTextProperty;
    decltype(&::XSetWMName) SetWMName;
    decltype(&::XSetClassHint) SetClassHint;
    decltype(&::XSetWMNormalHints) SetWMNormalHints;
    decltype(&::XSetWMProtocols) SetWMProtocols;
    decltype(&::XFree) Free;
    decltype(&::XCreateGC) CreateGC;
    decltype(&::XFreeGC) FreeGC;
    decltype(&::XCreateImage) CreateImage;
    decltype(&::XPutImage) PutImage;
    decltype(&::XFlush) Flush;
    decltype(&::XPending) Pending;
    decltype(&::XNextEvent) NextEvent;
    decltype(&::XLookupKeysym) LookupKeysym;
};

// Loads libX11 and looks up every function, on the first call; false, then
// and on every later call, when the library or one of them is missing.
bool LoadXlib();

// The functions, once LoadXlib has given true.
const XlibFunctions& Xlib();

// A call that talks to the server, made within the time bound. The
// arguments take the function's own parameter types (common_type of one type
// is that type, not deduced), so that Xlib's constants convert as in a direct
// call.
template <typename Result, typename... Parameters>
Result CallWithinWaitBound(Result (*function)(Parameters...),
                           typename std::common_type<Parameters>::type... arguments)
{
    BeginServerWait();
    if constexpr (std::is_void_v<Result>) {
        function(arguments...);
        EndServerWait();
    } else {
        Result result = function(arguments...);
        EndServerWait();
        return result;
    }
}

// XOpenDisplay and XCloseDisplay are x11_display.cpp's alone, which bounds
// them in its own way.

// Only local work: no request.
#define XSetErrorHandler (Xlib().SetErrorHandler)
#define XSetIOErrorHandler (Xlib().SetIOErrorHandler)
#define Xutf8TextListToTextProperty (Xlib().Utf8TextListToTextProperty)
#define XFree (Xlib().Free)
#define XCreateImage (Xlib().CreateImage)

// Requests: each may have to wait for room to write, or for an answer.
#define XInternAtom(...) CallWithinWaitBound(Xlib().InternAtom, __VA_ARGS__)
#define XCreateFontCursor(...) CallWithinWaitBound(Xlib().CreateFontCursor, __VA_ARGS__)
#define XCreateWindow(...) CallWithinWaitBound(Xlib().CreateWindow, __VA_ARGS__)
#define XDestroyWindow(...) CallWithinWaitBound(Xlib().DestroyWindow, __VA_ARGS__)
#define XMapWindow(...) CallWithinWaitBound(Xlib().MapWindow, __VA_ARGS__)
#define XChangeProperty(...) CallWithinWaitBound(Xlib().ChangeProperty, __VA_ARGS__)
#define XSetWMName(...) CallWithinWaitBound(Xlib().SetWMName, __VA_ARGS__)
#define XSetClassHint(...) CallWithinWaitBound(Xlib().SetClassHint, __VA_ARGS__)
#define XSetWMNormalHints(...) CallWithinWaitBound(Xlib().SetWMNormalHints, __VA_ARGS__)
#define XSetWMProtocols(...) CallWithinWaitBound(Xlib().SetWMProtocols, __VA_ARGS__)
#define XCreateGC(...) CallWithinWaitBound(Xlib().CreateGC, __VA_ARGS__)
#define XFreeGC(...) CallWithinWaitBound(Xlib().FreeGC, __VA_ARGS__)
#define XPutImage(...) CallWithinWaitBound(Xlib().PutImage, __VA_ARGS__)
#define XFlush(...) CallWithinWaitBound(Xlib().Flush, __VA_ARGS__)
#define XPending(...) CallWithinWaitBound(Xlib().Pending, __VA_ARGS__)
#define XNextEvent(...) CallWithinWaitBound(Xlib().NextEvent, __VA_ARGS__)
// The first look-up of a key may fetch the keyboard's mapping.
#define XLookupKeysym(...) CallWithinWaitBound(Xlib().LookupKeysym, __VA_ARGS__)
