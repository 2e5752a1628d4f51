// PLATFORM: everything but Windows.
// The one connection to the X display that the window uses: opened within
// one deadline (the connection, its setup, the atoms and the keyboard's
// keys), watched for loss, released when the process ends.
// LIMITATIONS: the display named by DISPLAY only, kept until the process
// ends, a failed open not tried again. A server that stops answering is
// given up 10 seconds after the wait began (the open: after it began).
// DEPENDENCIES: x11_connection.cpp, x11_connect.cpp, process_end.cpp (the
// release at the end); POSIX.
#include "platform/x11/x11_display.h"

#include <string.h>
#include <unistd.h>

#include "platform/posix/process_end.h"

static X11Display s_display;

// The requests of the core protocol sent here that have replies.
static const uint8_t kInternAtom = 16;
static const uint8_t kGetInputFocus = 43;
static const uint8_t kGetKeyboardMapping = 101;
static const uint32_t kF4Keysym = 0xFFC1;

X11Display& TheDisplay()
{
    return s_display;
}

bool SendToServer()
{
    return WriteAllWithin(&s_display.connection, DeadlineFromNow());
}

bool SyncWithServer(int64_t deadline)
{
    X11Connection* c = &s_display.connection;
    std::vector<unsigned char> reply;
    return !c->lost &&
           AwaitReply(c, QueueRequest(c, kGetInputFocus, 0, nullptr, 0, nullptr, 0, 0), deadline, &reply);
}

// The atoms, and the keys whose first symbol is F4 for Alt+F4: all asked at
// once, then each reply taken in turn.
static bool LearnAtomsAndKeys(int64_t deadline)
{
    X11Display& x = s_display;
    X11Connection* c = &x.connection;
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "COMPOUND_TEXT"};
    uint32_t* atoms[] = {&x.wmProtocols, &x.wmDeleteWindow, &x.netWmName, &x.utf8String, &x.compoundText};
    const int count = sizeof names / sizeof names[0];
    uint64_t asked[count];
    for (int i = 0; i < count; ++i) {
        uint16_t length[2] = {(uint16_t)strlen(names[i]), 0};
        asked[i] = QueueRequest(c, kInternAtom, 0, length, sizeof length, names[i], length[0], 0);
    }
    // Every key's symbols: at most 255 keys of 255 symbols each.
    uint8_t keys[4] = {c->screen.firstKey, (uint8_t)(c->screen.lastKey - c->screen.firstKey + 1)};
    uint64_t mapping = QueueRequest(c, kGetKeyboardMapping, 0, keys, sizeof keys, nullptr, 0, 255 * 255);
    std::vector<unsigned char> reply;
    for (int i = 0; i < count; ++i) {
        if (!AwaitReply(c, asked[i], deadline, &reply))
            return false;
        memcpy(atoms[i], reply.data() + 8, sizeof *atoms[i]);
    }
    if (!AwaitReply(c, mapping, deadline, &reply))
        return false;
    // The reply: its symbols per key at byte 1, the symbols from byte 32.
    int perKey = reply[1];
    size_t symbols = (reply.size() - 32) / 4;
    for (size_t key = 0; perKey > 0 && key < symbols / perKey && c->screen.firstKey + key < 256; ++key) {
        uint32_t symbol;
        memcpy(&symbol, reply.data() + 32 + key * perKey * 4, sizeof symbol);
        if (symbol == kF4Keysym)
            x.f4Keys.set(c->screen.firstKey + key);
    }
    return true;
}

// The window's record is freed; nothing waits on the server.
static void ReleaseX11AtProcessEnd()
{
    delete s_display.window;
    if (s_display.connection.socket >= 0)
        close(s_display.connection.socket);
}

bool OpenX11Display(int64_t deadline)
{
    X11Display& x = s_display;
    if (!x.opened) {
        x.opened = true;
        x.connection.socket = -1;
        ReleaseAtProcessEnd(ReleaseX11AtProcessEnd);
        if (!ConnectToDisplay(&x.connection, deadline) || !LearnAtomsAndKeys(deadline))
            LoseConnection(&x.connection);
    }
    return !x.connection.lost;
}
