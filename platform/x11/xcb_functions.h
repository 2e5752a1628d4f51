// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The XCB functions the backend calls, looked up once in libxcb when the
// first window needs a display (xcb_functions.cpp), each member named after
// its function without the xcb_ prefix.
// LIMITATIONS: only the functions the backend uses; a libxcb without one of
// them is no libxcb.
// DEPENDENCIES: XCB's headers (declarations only, no library to link);
// xcb_functions.cpp (dlopen).
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xproto.h>

// The program's one record of XCB's functions, each of the type of XCB's own
// declaration.
struct XcbFunctions {
    decltype(&::xcb_parse_display) parse_display;
    decltype(&::xcb_connect_to_fd) connect_to_fd;
    decltype(&::xcb_connection_has_error) connection_has_error;
    decltype(&::xcb_disconnect) disconnect;
    decltype(&::xcb_generate_id) generate_id;
    decltype(&::xcb_flush) flush;
    decltype(&::xcb_poll_for_event) poll_for_event;
    decltype(&::xcb_poll_for_reply) poll_for_reply;
    decltype(&::xcb_intern_atom) intern_atom;
    decltype(&::xcb_get_keyboard_mapping) get_keyboard_mapping;
    decltype(&::xcb_get_keyboard_mapping_keysyms) get_keyboard_mapping_keysyms;
    decltype(&::xcb_get_input_focus) get_input_focus;
    decltype(&::xcb_open_font) open_font;
    decltype(&::xcb_create_glyph_cursor) create_glyph_cursor;
    decltype(&::xcb_close_font) close_font;
    decltype(&::xcb_create_window) create_window;
    decltype(&::xcb_change_property) change_property;
    decltype(&::xcb_map_window) map_window;
    decltype(&::xcb_destroy_window) destroy_window;
    decltype(&::xcb_create_gc) create_gc;
    decltype(&::xcb_free_gc) free_gc;
    decltype(&::xcb_put_image) put_image;
};

// Loads libxcb and looks up every function, on the first call; false, then
// and on every later call, when the library or one of them is missing.
bool LoadXcb();

// The functions, once LoadXcb has given true.
const XcbFunctions& Xcb();

// Unloads libxcb at the end of the process, once nothing calls it any more.
void UnloadXcb();
