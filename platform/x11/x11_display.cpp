// PLATFORM: everything but Windows.
// The one connection to the X display that the windows of the process share,
// on XCB: opened on first use, every wait on it bounded, watched for loss,
// released when the process ends.
// XCB never ends the process, aborts or prints, but it waits without a limit
// inside its own calls: for the setup reply, for room to write, for a reply.
// So the program makes the connection itself (x11_connect.cpp), hands XCB
// one end of a local socket pair and answers XCB's setup there with the
// server's reply; from then on this file carries the bytes between the
// pair's other end and the server. XCB only ever writes into a pair that the
// relay has emptied, only ever finds whole packets there, and waits for no
// reply of its own: a reply is polled for while the relay waits on both
// sockets with its deadline. The relay also reads every packet from
// the server: one that answers no request sent, a reply to a request that
// has none, or a packet that is no core event, error or reply, is a lost
// connection, as are an end of the stream or a write that fails; SIGPIPE
// never comes, as every write to the server is sent without it.
// LIMITATIONS: the display named by DISPLAY only, opened on first use and
// kept until the process ends; a failed open is not tried again. A loss is
// only found while the program talks to the server or polls its events; a
// server that stops answering is given up after 10 seconds of silence in one
// wait, and a trickle of bytes does not put that off. One thread, but for a
// helper that lives while XCB reads its setup.
// DEPENDENCIES: xcb_functions.cpp (libxcb), x11_connect.cpp, x11_window.cpp
// (the window records), process_end.cpp (the release at the end of the
// process); POSIX sockets, poll and threads.
#include "platform/x11/x11_display.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "platform/posix/process_end.h"

static X11Display s_display;

// The core protocol's packets: an error, a reply, and events up to
// MappingNotify; KeymapNotify alone carries no sequence number.
static const uint8_t kErrorPacket = 0;
static const uint8_t kReplyPacket = 1;
static const uint8_t kLastCoreEvent = 34;
static const uint8_t kKeymapNotify = 11;
// The requests the backend sends that have a reply.
static const uint8_t kInternAtom = 16;
static const uint8_t kGetInputFocus = 43;
static const uint8_t kGetKeyboardMapping = 101;

static const uint32_t kF4Keysym = 0xFFC1;

X11Display& TheDisplay()
{
    return s_display;
}

bool IsDisplayLost()
{
    return s_display.lost;
}

bool LoseDisplay()
{
    s_display.lost = true;
    return false;
}

// Feeds bytes of one direction to examine, a whole header at a time (with
// the size of the body that follows it); false as soon as examine says so.
// *whole becomes the size of the bytes up to the end of the last message
// they complete, if they complete one.
template <typename Examine>
static bool ReadMessages(RelayBuffer& buffer, const char* bytes, size_t size, size_t headerSize, Examine examine,
                         size_t* whole)
{
    for (size_t at = 0; at < size;) {
        if (buffer.bodyLeft > 0) {
            size_t skipped = (size_t)std::min<uint64_t>(buffer.bodyLeft, size - at);
            at += skipped;
            buffer.bodyLeft -= skipped;
        } else {
            size_t taken = std::min(headerSize - buffer.headerLength, size - at);
            memcpy(buffer.header + buffer.headerLength, bytes + at, taken);
            buffer.headerLength += taken;
            at += taken;
            if (buffer.headerLength < headerSize)
                break;
            buffer.headerLength = 0;
            if (!examine(buffer.header, &buffer.bodyLeft))
                return false;
        }
        if (buffer.bodyLeft == 0)
            *whole = at;
    }
    return true;
}

// A request of XCB's: its sequence number, and whether a reply is to come.
// XCB sends no big request here, so the 16-bit length is the whole size.
static bool NoteRequest(const unsigned char* header, uint64_t* body)
{
    uint16_t units;
    memcpy(&units, header + 2, sizeof units);
    *body = units > 0 ? (uint64_t)units * 4 - 4 : 0;
    ++s_display.lastRequest;
    if (header[0] == kInternAtom || header[0] == kGetInputFocus || header[0] == kGetKeyboardMapping)
        s_display.awaitedReplies.push_back(s_display.lastRequest);
    return true;
}

// A packet from the server, framed as XCB frames it: whether it makes sense
// here. Its sequence number lies between the last one and the last request;
// a reply answers the oldest request that awaits one.
static bool CheckPacket(const unsigned char* header, uint64_t* body)
{
    X11Display& x = s_display;
    uint8_t type = header[0];
    *body = 0;
    if (type > kReplyPacket && ((type & 0x7F) <= kReplyPacket || (type & 0x7F) > kLastCoreEvent))
        return false;
    if ((type & 0x7F) == kKeymapNotify)
        return true;
    uint16_t sequence;
    memcpy(&sequence, header + 2, sizeof sequence);
    if ((uint16_t)(sequence - x.lastAnswered) > (uint16_t)(x.lastRequest - x.lastAnswered))
        return false;
    x.lastAnswered = sequence;
    bool awaited = !x.awaitedReplies.empty() && x.awaitedReplies.front() == sequence;
    if (type == kReplyPacket) {
        if (!awaited)
            return false;
        uint32_t units;
        memcpy(&units, header + 4, sizeof units);
        *body = (uint64_t)units * 4;
    }
    if (awaited && (type == kErrorPacket || type == kReplyPacket))
        x.awaitedReplies.pop_front();
    return true;
}

// One step of one direction: takes bytes in once every whole message held
// has been passed on, and passes on the whole messages it holds (or every
// byte, for the server, which reads requests as they come). XCB must only
// ever find whole packets: it waits without a limit for the rest of a reply
// it has begun to read. A send of whole packets to the pair is never cut
// short, as it is no larger than half of what the pair holds. False when the
// connection is lost.
template <typename Examine>
static bool MoveOneWay(int from, int to, RelayBuffer& buffer, size_t headerSize, Examine examine,
                       bool wholeMessagesOnly, bool* moved)
{
    if (buffer.start == buffer.whole) {
        memmove(buffer.bytes, buffer.bytes + buffer.whole, buffer.end - buffer.whole);
        buffer.end -= buffer.whole;
        buffer.start = buffer.whole = 0;
        // A message larger than the relay holds.
        if (buffer.end == kRelayBytes)
            return false;
        ssize_t count = recv(from, buffer.bytes + buffer.end, kRelayBytes - buffer.end, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR))
            return false;
        if (count > 0) {
            size_t whole = 0;
            if (!ReadMessages(buffer, buffer.bytes + buffer.end, (size_t)count, headerSize, examine, &whole))
                return false;
            buffer.whole = buffer.end + (wholeMessagesOnly ? whole : (size_t)count);
            buffer.end += (size_t)count;
            *moved = true;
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

static bool MoveWhatIsReady()
{
    X11Display& x = s_display;
    if (x.lost)
        return false;
    for (bool moved = true; moved;) {
        moved = false;
        if (!MoveOneWay(x.relay, x.server, x.toServer, 4, NoteRequest, false, &moved) ||
            !MoveOneWay(x.server, x.relay, x.fromServer, 32, CheckPacket, true, &moved))
            return LoseDisplay();
    }
    return true;
}

bool RelayWithoutWaiting()
{
    return MoveWhatIsReady() && (Xcb().connection_has_error(s_display.connection) == 0 || LoseDisplay());
}

// Relays both ways until done() or the deadline, 10 seconds on, whatever
// trickles in meanwhile; false when the connection is lost.
template <typename Done>
static bool RelayUntil(Done done)
{
    X11Display& x = s_display;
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
    X11Display& x = s_display;
    if (x.lost)
        return false;
    Xcb().flush(x.connection);
    return RelayUntil([&] { return x.toServer.start == x.toServer.whole; });
}

void* WaitForReply(unsigned int sequence)
{
    X11Display& x = s_display;
    if (x.lost)
        return nullptr;
    Xcb().flush(x.connection);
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

static xcb_atom_t AtomOf(xcb_intern_atom_cookie_t cookie)
{
    auto* reply = (xcb_intern_atom_reply_t*)WaitForReply(cookie.sequence);
    xcb_atom_t atom = reply != nullptr ? reply->atom : (xcb_atom_t)XCB_ATOM_NONE;
    free(reply);
    return atom;
}

static xcb_intern_atom_cookie_t InternAtom(const char* name)
{
    return Xcb().intern_atom(s_display.connection, 0, (uint16_t)strlen(name), name);
}

// The keys whose first symbol is F4, for Alt+F4 in the window.
static bool FindF4Keys(xcb_get_keyboard_mapping_cookie_t cookie, xcb_keycode_t first)
{
    auto* reply = (xcb_get_keyboard_mapping_reply_t*)WaitForReply(cookie.sequence);
    if (reply == nullptr)
        return false;
    const xcb_keysym_t* symbols = Xcb().get_keyboard_mapping_keysyms(reply);
    int perKey = reply->keysyms_per_keycode;
    for (int key = 0; perKey > 0 && key < (int)(reply->length / perKey) && first + key < 256; ++key) {
        if (symbols[key * perKey] == kF4Keysym)
            s_display.f4Keys.set(first + key);
    }
    free(reply);
    return true;
}

// Asked all at once, then each reply taken in turn.
static bool LearnAtomsAndKeys()
{
    X11Display& x = s_display;
    xcb_intern_atom_cookie_t protocols = InternAtom("WM_PROTOCOLS");
    xcb_intern_atom_cookie_t deleteWindow = InternAtom("WM_DELETE_WINDOW");
    xcb_intern_atom_cookie_t netWmName = InternAtom("_NET_WM_NAME");
    xcb_intern_atom_cookie_t utf8String = InternAtom("UTF8_STRING");
    xcb_intern_atom_cookie_t compoundText = InternAtom("COMPOUND_TEXT");
    xcb_get_keyboard_mapping_cookie_t keys = Xcb().get_keyboard_mapping(
        x.connection, x.firstKey, (uint8_t)(x.lastKey - x.firstKey + 1));
    x.wmProtocols = AtomOf(protocols);
    x.wmDeleteWindow = AtomOf(deleteWindow);
    x.netWmName = AtomOf(netWmName);
    x.utf8String = AtomOf(utf8String);
    x.compoundText = AtomOf(compoundText);
    return FindF4Keys(keys, x.firstKey) && !x.lost;
}

// What the helper of the hand-over is given, and what it says.
struct Handover {
    int relay;
    const std::vector<unsigned char>* setupReply;
    bool done;
};

// XCB reads whatever waits in its socket while it writes its setup request,
// and then waits for the reply without a limit; so the reply may only go
// into the pair once the request has come out of it. This runs beside
// xcb_connect_to_fd for that moment alone: it takes XCB's request (the
// server has had the program's own), puts the reply in, and on any failure
// shuts its end so that XCB's wait ends.
static void* HandOverSetupReply(void* data)
{
    Handover& handover = *(Handover*)data;
    // Without authorization XCB's request is its 12 bytes alone.
    unsigned char request[12];
    const std::vector<unsigned char>& reply = *handover.setupReply;
    handover.done = TransferWithin(handover.relay, request, sizeof request, false, DeadlineFromNow()) &&
                    TransferWithin(handover.relay, (void*)reply.data(), reply.size(), true, DeadlineFromNow());
    if (!handover.done)
        shutdown(handover.relay, SHUT_RDWR);
    return nullptr;
}

// XCB takes one end of a local socket pair and the relay keeps the other;
// XCB's setup is answered with the server's reply that the program read.
static bool HandToXcb(int server, const std::vector<unsigned char>& setupReply)
{
    X11Display& x = s_display;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        close(server);
        return false;
    }
    x.server = server;
    x.relay = pair[1];
    // Room for a band with XCB's buffer behind it.
    int room = 1 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    // Signals go to the program's thread alone.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    Handover handover = {x.relay, &setupReply, false};
    pthread_t helper;
    bool started = pthread_create(&helper, nullptr, HandOverSetupReply, &handover) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        close(pair[0]);
        return false;
    }
    x.connection = Xcb().connect_to_fd(pair[0], nullptr);
    pthread_join(helper, nullptr);
    return handover.done && Xcb().connection_has_error(x.connection) == 0;
}

bool OpenX11Display()
{
    X11Display& x = s_display;
    if (x.openTried)
        return x.connection != nullptr && !x.lost;
    x.openTried = true;
    x.server = x.relay = -1;
    ReleaseAtProcessEnd(ReleaseX11AtProcessEnd);
    char* host = nullptr;
    int displayNumber, screenNumber;
    if (!LoadXcb() || !Xcb().parse_display(nullptr, &host, &displayNumber, &screenNumber))
        return LoseDisplay();
    std::vector<unsigned char> setupReply;
    int server = ConnectToServer(host, displayNumber, screenNumber, &setupReply);
    free(host);
    if (server < 0 || !HandToXcb(server, setupReply) || !LearnAtomsAndKeys())
        return LoseDisplay();
    return true;
}

void ReleaseX11AtProcessEnd()
{
    X11Display& x = s_display;
    FreeWindowRecords();
    if (x.connection != nullptr)
        Xcb().disconnect(x.connection);
    x.connection = nullptr;
    if (x.relay >= 0)
        close(x.relay);
    if (x.server >= 0)
        close(x.server);
    x.relay = x.server = -1;
    UnloadXcb();
}
