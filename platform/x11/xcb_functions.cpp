// PLATFORM: everything but Windows.
// libxcb, loaded when the first window needs a display rather than linked,
// so that the program starts, measures and prints its lines on a system
// without X libraries; there the window cannot be made, as without a display.
// LIMITATIONS: the library is found by its name, libxcb.so.1, where the
// dynamic loader looks; a library or function that cannot be had is not
// said why.
// DEPENDENCIES: dlopen and dlsym (libdl before glibc 2.34); XCB's headers
// (x11_display.h).
#include "platform/x11/x11_display.h"

#include <dlfcn.h>

static XcbFunctions s_xcb;
static void* s_library;
static bool s_tried;

template <typename Function>
static bool LookUp(const char* name, Function* function)
{
    void* address = dlsym(s_library, name);
    *function = reinterpret_cast<Function>(address);
    return address != nullptr;
}

#define LOOK_UP(name) &&LookUp("xcb_" #name, &s_xcb.name)

static bool LookUpAll()
{
    return true XCB_FUNCTIONS(LOOK_UP);
}

bool LoadXcb()
{
    if (s_tried)
        return s_library != nullptr;
    s_tried = true;
    s_library = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (s_library != nullptr && !LookUpAll())
        UnloadXcb();
    return s_library != nullptr;
}

const XcbFunctions& Xcb()
{
    return s_xcb;
}

void UnloadXcb()
{
    if (s_library != nullptr)
        dlclose(s_library);
    s_library = nullptr;
}
