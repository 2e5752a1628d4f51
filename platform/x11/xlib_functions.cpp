// PLATFORM: everything but Windows.
// libX11, loaded when the first window needs a display rather than linked,
// so that the program starts, measures and prints its lines on a system
// without X libraries; there the window cannot be made, as without a display.
// LIMITATIONS: the library is found by its name, libX11.so.6, where the
// dynamic loader looks; it stays loaded until the process ends, as Xlib's
// own exit handling and the cursor library it loads use it to the end. A
// library or function that cannot be had is not said why.
// DEPENDENCIES: dlopen and dlsym (libdl before glibc 2.34); the Xlib headers.
#include "platform/x11/xlib_functions.h"

#include <dlfcn.h>

static XlibFunctions s_xlib;
static bool s_tried;
static bool s_loaded;

template <typename Function>
static bool LookUp(void* library, const char* name, Function* function)
{
    void* address = dlsym(library, name);
    *function = reinterpret_cast<Function>(address);
    return address != nullptr;
}

static bool LookUpAll(void* library)
{
    return LookUp(library, "XOpenDisplay", &s_xlib.OpenDisplay) &&
           LookUp(library, "XCloseDisplay", &s_xlib.CloseDisplay) &&
           LookUp(library, "XSetErrorHandler", &s_xlib.SetErrorHandler) &&
           LookUp(library, "XSetIOErrorHandler", &s_xlib.SetIOErrorHandler) &&
           LookUp(library, "XInternAtom", &s_xlib.InternAtom) &&
           LookUp(library, "XCreateFontCursor", &s_xlib.CreateFontCursor) &&
           LookUp(library, "XCreateWindow", &s_xlib.CreateWindow) &&
           LookUp(library, "XDestroyWindow", &s_xlib.DestroyWindow) &&
           LookUp(library, "XMapWindow", &s_xlib.MapWindow) &&
           LookUp(library, "XChangeProperty", &s_xlib.ChangeProperty) &&
           LookUp(library, "Xutf8TextListToTextProperty", &s_xlib.Utf8TextListToTextProperty) &&
           LookUp(library, "XSetWMName", &s_xlib.SetWMName) &&
           LookUp(library, "XSetClassHint", &s_xlib.SetClassHint) &&
           LookUp(library, "XSetWMNormalHints", &s_xlib.SetWMNormalHints) &&
           LookUp(library, "XSetWMProtocols", &s_xlib.SetWMProtocols) &&
           LookUp(library, "XFree", &s_xlib.Free) &&
           LookUp(library, "XCreateGC", &s_xlib.CreateGC) &&
           LookUp(library, "XFreeGC", &s_xlib.FreeGC) &&
           LookUp(library, "XCreateImage", &s_xlib.CreateImage) &&
           LookUp(library, "XPutImage", &s_xlib.PutImage) &&
           LookUp(library, "XFlush", &s_xlib.Flush) &&
           LookUp(library, "XPending", &s_xlib.Pending) &&
           LookUp(library, "XNextEvent", &s_xlib.NextEvent) &&
           LookUp(library, "XLookupKeysym", &s_xlib.LookupKeysym);
}

bool LoadXlib()
{
    if (s_tried)
        return s_loaded;
    s_tried = true;
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr)
        return false;
    s_loaded = LookUpAll(library);
    if (!s_loaded)
        dlclose(library);
    return s_loaded;
}

const XlibFunctions& Xlib()
{
    return s_xlib;
}
