// PLATFORM: everything but Windows.
// The one connection to the X display that the window uses, on XCB: libxcb
// loaded on first use rather than linked (so that without X libraries the
// program runs as without a display), every wait bounded, watched for loss,
// released when the process ends.
// XCB never ends the process, aborts or prints, but it waits without a limit
// for room to write and for the rest of a packet. So XCB talks to a local
// socket pair (x11_connect.cpp) that this relay carries to the server: XCB
// writes into a pair the relay has emptied and finds whole packets there,
// and a reply is polled for while the relay waits with its deadline. A packet
// that answers no request sent, a reply to a request that has none, one that
// is no core event, error or reply, an end of the stream or a failed write
// is a lost connection; no write raises SIGPIPE.
// LIMITATIONS: libxcb.so.1 as the dynamic loader finds it (a library or
// function missing is not said why); the display named by DISPLAY only, kept
// until the process ends, a failed open not tried again. A loss is only
// found while the program talks to the server or polls its events; a server
// that stops answering is given up 10 seconds after the wait began.
// DEPENDENCIES: libxcb (dlopen: libdl before glibc 2.34), x11_connect.cpp,
// process_end.cpp (the release at the end); POSIX sockets and poll.
#include "platform/x11/x11_display.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/posix/process_end.h"

static X11Display s_display;

// The core protocol's packets: an error, a reply, and events up to
// MappingNotify, of which KeymapNotify alone carries no sequence number.
static const uint8_t kErrorPacket = 0;
static const uint8_t kReplyPacket = 1;

X11Display& TheDisplay()
{
    return s_display;
}

const XcbFunctions& Xcb()
{
    return s_display.xcb;
}

// False without libxcb or without one of its functions, each looked up by
// its full name.
#define LOOK_UP(name) &&(x.xcb.name = reinterpret_cast<decltype(x.xcb.name)>(dlsym(x.xcbLibrary, "xcb_" #name)))
static bool LoadXcb()
{
    X11Display& x = s_display;
    x.xcbLibrary = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    return x.xcbLibrary != nullptr && (true XCB_FUNCTIONS(LOOK_UP));
}

bool LoseDisplay()
{
    s_display.lost = true;
    return false;
}

// A request of XCB's: its sequence number, and whether a reply is to come.
// XCB sends no big request here, so the 16-bit length is the whole size.
static bool NoteRequest(const unsigned char* header, uint64_t* body)
{
    uint16_t units;
    memcpy(&units, header + 2, sizeof units);
    *body = units > 0 ? (uint64_t)units * 4 - 4 : 0;
    ++s_display.lastRequest;
    // The requests the backend sends that have a reply.
    if (header[0] == XCB_INTERN_ATOM || header[0] == XCB_GET_INPUT_FOCUS || header[0] == XCB_GET_KEYBOARD_MAPPING)
        s_display.awaitedReplies.push_back(s_display.lastRequest);
    return true;
}

// A packet from the server, framed as XCB frames it: whether it makes sense
// here. Its sequence number lies between the last one and the last request;
// a reply answers the oldest request that awaits one.
static bool CheckPacket(const unsigned char* header, uint64_t* body)
{
    uint8_t type = header[0];
    *body = 0;
    if (type > kReplyPacket && ((type & 0x7F) <= kReplyPacket || (type & 0x7F) > XCB_MAPPING_NOTIFY))
        return false;
    if ((type & 0x7F) == XCB_KEYMAP_NOTIFY)
        return true;
    uint16_t sequence;
    memcpy(&sequence, header + 2, sizeof sequence);
    if ((uint16_t)(sequence - s_display.lastAnswered) > (uint16_t)(s_display.lastRequest - s_display.lastAnswered))
        return false;
    s_display.lastAnswered = sequence;
    bool awaited = !s_display.awaitedReplies.empty() && s_display.awaitedReplies.front() == sequence;
    if (type == kReplyPacket) {
        if (!awaited)
            return false;
        uint32_t units;
        memcpy(&units, header + 4, sizeof units);
        *body = (uint64_t)units * 4;
    }
    if (awaited && (type == kErrorPacket || type == kReplyPacket))
        s_display.awaitedReplies.pop_front();
    return true;
}

// One step of one direction: takes bytes in once all that may go has gone,
// hands each message's header to examine (which gives its body's size), and
// passes on whole messages, as XCB waits without a limit for the rest of one
// it has begun to read; a send to the pair, well within its room, is whole.
template <typename Examine>
static bool MoveOneWay(int from, int to, RelayBuffer& buffer, size_t headerSize, Examine examine, bool* moved)
{
    if (buffer.start == buffer.whole) {
        memmove(buffer.bytes, buffer.bytes + buffer.whole, buffer.end - buffer.whole);
        buffer.end -= buffer.whole;
        buffer.next -= buffer.whole;
        buffer.start = buffer.whole = 0;
        // A message larger than the relay holds.
        if (buffer.end == kRelayBytes)
            return false;
        ssize_t count = recv(from, buffer.bytes + buffer.end, kRelayBytes - buffer.end, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (count > 0) {
            buffer.end += (size_t)count;
            *moved = true;
        }
        while (buffer.next <= buffer.end) {
            buffer.whole = (size_t)buffer.next;
            if (buffer.next + headerSize > buffer.end)
                break;
            uint64_t body;
            if (!examine((const unsigned char*)buffer.bytes + buffer.next, &body))
                return false;
            buffer.next += headerSize + body;
        }
    }
    if (buffer.start < buffer.whole) {
        ssize_t count = send(to, buffer.bytes + buffer.start, buffer.whole - buffer.start, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (count > 0) {
            buffer.start += (size_t)count;
            *moved = true;
        }
    }
    return true;
}

bool RelayWithoutWaiting()
{
    X11Display& x = s_display;
    if (x.lost)
        return false;
    for (bool moved = true; moved;) {
        moved = false;
        if (!MoveOneWay(x.relay, x.server, x.toServer, 4, NoteRequest, &moved) ||
            !MoveOneWay(x.server, x.relay, x.fromServer, 32, CheckPacket, &moved))
            return LoseDisplay();
    }
    return Xcb().connection_has_error(x.connection) == 0 || LoseDisplay();
}

// Relays until done() or the deadline, whatever trickles in meanwhile. A
// lost connection is not flushed: nothing empties its pair any more.
template <typename Done>
static bool RelayUntil(Done done)
{
    X11Display& x = s_display;
    if (x.lost)
        return false;
    Xcb().flush(x.connection);
    int64_t deadline = DeadlineFromNow();
    for (;;) {
        if (!RelayWithoutWaiting())
            return false;
        if (done())
            return true;
        bool sending = x.toServer.start < x.toServer.whole;
        bool receiving = x.fromServer.start < x.fromServer.whole;
        struct pollfd watched[2] = {
            {x.server, (short)((receiving ? 0 : POLLIN) | (sending ? POLLOUT : 0)), 0},
            {x.relay, (short)((sending ? 0 : POLLIN) | (receiving ? POLLOUT : 0)), 0},
        };
        int left = MillisecondsLeft(deadline);
        if (left == 0 || (poll(watched, 2, left) < 0 && errno != EINTR))
            return LoseDisplay();
    }
}

bool SendToServer()
{
    return RelayUntil([] { return s_display.toServer.start == s_display.toServer.whole; });
}

// The reply to the request, waited for within the time bound; null (the
// connection lost) when it does not come, or comes as an error. Free it.
static void* WaitForReply(unsigned int sequence)
{
    X11Display& x = s_display;
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    bool answered =
        RelayUntil([&] { return Xcb().poll_for_reply(x.connection, sequence, &reply, &error) != 0; });
    if (answered && reply != nullptr && error == nullptr)
        return reply;
    free(reply);
    free(error);
    LoseDisplay();
    return nullptr;
}

bool SyncWithServer()
{
    void* reply = WaitForReply(Xcb().get_input_focus(s_display.connection).sequence);
    free(reply);
    return reply != nullptr;
}

// The atoms, and the keys whose first symbol is F4 for Alt+F4: all asked at
// once, then each reply taken in turn.
static bool LearnAtomsAndKeys()
{
    X11Display& x = s_display;
    const xcb_keysym_t kF4Keysym = 0xFFC1;
    const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "UTF8_STRING", "COMPOUND_TEXT"};
    xcb_atom_t* atoms[] = {&x.wmProtocols, &x.wmDeleteWindow, &x.netWmName, &x.utf8String, &x.compoundText};
    unsigned int asked[5];
    for (int i = 0; i < 5; ++i)
        asked[i] = Xcb().intern_atom(x.connection, 0, (uint16_t)strlen(names[i]), names[i]).sequence;
    unsigned int keys =
        Xcb().get_keyboard_mapping(x.connection, x.firstKey, (uint8_t)(x.lastKey - x.firstKey + 1)).sequence;
    for (int i = 0; i < 5; ++i) {
        auto* reply = (xcb_intern_atom_reply_t*)WaitForReply(asked[i]);
        *atoms[i] = reply != nullptr ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
        free(reply);
    }
    auto* mapping = (xcb_get_keyboard_mapping_reply_t*)WaitForReply(keys);
    if (mapping == nullptr)
        return false;
    const xcb_keysym_t* symbols = Xcb().get_keyboard_mapping_keysyms(mapping);
    int perKey = mapping->keysyms_per_keycode;
    for (int key = 0; perKey > 0 && key < (int)(mapping->length / perKey) && x.firstKey + key < 256; ++key) {
        if (symbols[key * perKey] == kF4Keysym)
            x.f4Keys.set(x.firstKey + key);
    }
    free(mapping);
    return !x.lost;
}

// XCB's blocks and the window's record are freed; nothing waits on the server.
static void ReleaseX11AtProcessEnd()
{
    X11Display& x = s_display;
    delete x.window;
    if (x.connection != nullptr)
        Xcb().disconnect(x.connection);
    for (int socket : {x.relay, x.server}) {
        if (socket >= 0)
            close(socket);
    }
    if (x.xcbLibrary != nullptr)
        dlclose(x.xcbLibrary);
}

bool OpenX11Display()
{
    X11Display& x = s_display;
    if (x.connection != nullptr || x.lost)
        return !x.lost;
    x.server = x.relay = -1;
    ReleaseAtProcessEnd(ReleaseX11AtProcessEnd);
    if (!LoadXcb() || !ConnectToDisplay() || !LearnAtomsAndKeys())
        return LoseDisplay();
    return true;
}
