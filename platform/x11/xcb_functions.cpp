// PLATFORM: everything but Windows.
// libxcb, loaded when the first window needs a display rather than linked,
// so that the program starts, measures and prints its lines on a system
// without X libraries; there the window cannot be made, as without a display.
// LIMITATIONS: the library is found by its name, libxcb.so.1, where the
// dynamic loader looks; a library or function that cannot be had is not
// said why.
// DEPENDENCIES: dlopen and dlsym (libdl before glibc 2.34); XCB's headers.
#include "platform/x11/xcb_functions.h"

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

static bool LookUpAll()
{
    return LookUp("xcb_parse_display", &s_xcb.parse_display) &&
           LookUp("xcb_connect_to_fd", &s_xcb.connect_to_fd) &&
           LookUp("xcb_connection_has_error", &s_xcb.connection_has_error) &&
           LookUp("xcb_disconnect", &s_xcb.disconnect) && LookUp("xcb_get_setup", &s_xcb.get_setup) &&
           LookUp("xcb_setup_roots_iterator", &s_xcb.setup_roots_iterator) &&
           LookUp("xcb_screen_next", &s_xcb.screen_next) &&
           LookUp("xcb_screen_allowed_depths_iterator", &s_xcb.screen_allowed_depths_iterator) &&
           LookUp("xcb_depth_next", &s_xcb.depth_next) && LookUp("xcb_depth_visuals", &s_xcb.depth_visuals) &&
           LookUp("xcb_depth_visuals_length", &s_xcb.depth_visuals_length) &&
           LookUp("xcb_setup_pixmap_formats", &s_xcb.setup_pixmap_formats) &&
           LookUp("xcb_setup_pixmap_formats_length", &s_xcb.setup_pixmap_formats_length) &&
           LookUp("xcb_generate_id", &s_xcb.generate_id) && LookUp("xcb_flush", &s_xcb.flush) &&
           LookUp("xcb_poll_for_event", &s_xcb.poll_for_event) &&
           LookUp("xcb_poll_for_reply", &s_xcb.poll_for_reply) &&
           LookUp("xcb_intern_atom", &s_xcb.intern_atom) &&
           LookUp("xcb_get_keyboard_mapping", &s_xcb.get_keyboard_mapping) &&
           LookUp("xcb_get_keyboard_mapping_keysyms", &s_xcb.get_keyboard_mapping_keysyms) &&
           LookUp("xcb_get_input_focus", &s_xcb.get_input_focus) && LookUp("xcb_open_font", &s_xcb.open_font) &&
           LookUp("xcb_create_glyph_cursor", &s_xcb.create_glyph_cursor) &&
           LookUp("xcb_close_font", &s_xcb.close_font) && LookUp("xcb_create_window", &s_xcb.create_window) &&
           LookUp("xcb_change_property", &s_xcb.change_property) &&
           LookUp("xcb_map_window", &s_xcb.map_window) && LookUp("xcb_destroy_window", &s_xcb.destroy_window) &&
           LookUp("xcb_create_gc", &s_xcb.create_gc) && LookUp("xcb_free_gc", &s_xcb.free_gc) &&
           LookUp("xcb_put_image", &s_xcb.put_image);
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
