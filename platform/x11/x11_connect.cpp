// PLATFORM: everything but Windows.
// The way to the X server named by DISPLAY, made by the program itself so
// that every wait has its bound of 10 seconds: the socket connected without
// blocking, the cookie read from the authority file, and XCB's setup done
// over a local socket pair through a helper thread, which hands XCB the
// server's reply only once it has read and checked it whole.
// LIMITATIONS: a local display is tried on Linux's abstract socket, then on
// its path in /tmp/.X11-unix; another host over TCP, port 6000 plus the
// display number, its name looked up by getaddrinfo (which waits as long as
// the resolver does). MIT-MAGIC-COOKIE-1 authorization or none; no
// "protocol/" prefix in DISPLAY. A refusal (no authorization, too many
// clients, any reply but success, one whose lists run past its end or over
// 128 KiB) is not said why.
// DEPENDENCIES: x11_display.cpp (libxcb, the record); POSIX sockets, poll,
// files and threads.
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/x11/x11_display.h"

// About as long as a Windows program waits for its display.
static const int kWaitMilliseconds = 10 * 1000;
static const size_t kLargestSetupReply = 128 * 1024;
static const char kCookieName[] = "MIT-MAGIC-COOKIE-1";

// The authority file's own address families beside XCB's: this host, and
// any host.
static const int kFamilyLocal = 256;
static const int kFamilyWild = 65535;

static int64_t Now()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int64_t DeadlineFromNow()
{
    return Now() + kWaitMilliseconds;
}

int MillisecondsLeft(int64_t deadline)
{
    return (int)std::max<int64_t>(deadline - Now(), 0);
}

// False when the deadline passes first.
static bool AwaitSocket(int socket, short events, int64_t deadline)
{
    for (;;) {
        struct pollfd watched = {socket, events, 0};
        int ready = poll(&watched, 1, MillisecondsLeft(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

static int ConnectWithin(int family, const struct sockaddr* address, socklen_t size, int64_t deadline)
{
    int socket = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (connect(socket, address, size) == 0 ||
        (errno == EINPROGRESS && AwaitSocket(socket, POLLOUT, deadline) &&
         getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0))
        return socket;
    close(socket);
    return -1;
}

static int ConnectToServer(const char* host, int displayNumber)
{
    int64_t deadline = DeadlineFromNow();
    if (host[0] == '\0' || strcmp(host, "unix") == 0) {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d", displayNumber);
        socklen_t abstractSize = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length);
        int socket = ConnectWithin(AF_UNIX, (struct sockaddr*)&address, abstractSize, deadline);
        if (socket >= 0)
            return socket;
        memmove(address.sun_path, address.sun_path + 1, length + 1);
        return ConnectWithin(AF_UNIX, (struct sockaddr*)&address, sizeof address, deadline);
    }
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found;
    if (getaddrinfo(host, std::to_string(6000 + displayNumber).c_str(), &hints, &found) != 0)
        return -1;
    int socket = -1;
    for (struct addrinfo* each = found; each != nullptr && socket < 0; each = each->ai_next)
        socket = ConnectWithin(each->ai_family, each->ai_addr, each->ai_addrlen, deadline);
    freeaddrinfo(found);
    return socket;
}

// Who the server sees connecting, as the authority file names it: this
// host for a local socket or a loopback address, else the address itself.
static int FindPeer(int socket, std::string* peer)
{
    struct sockaddr_storage address = {};
    socklen_t size = sizeof address;
    getpeername(socket, (struct sockaddr*)&address, &size);
    const char* ip4 = (const char*)&((struct sockaddr_in*)&address)->sin_addr;
    const char* ip6 = (const char*)&((struct sockaddr_in6*)&address)->sin6_addr;
    if (address.ss_family == AF_INET && ip4[0] != 127) {
        peer->assign(ip4, 4);
        return XCB_FAMILY_INTERNET;
    }
    if (address.ss_family == AF_INET6 && memcmp(ip6, &in6addr_loopback, 16) != 0) {
        peer->assign(ip6, 16);
        return XCB_FAMILY_INTERNET_6;
    }
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    *peer = name;
    return kFamilyLocal;
}

// The cookie of the first MIT-MAGIC-COOKIE-1 record that names this display
// as the server sees this client; empty for none.
static std::string FindCookie(int socket, int displayNumber)
{
    const char* path = getenv("XAUTHORITY");
    const char* home = getenv("HOME");
    if (path == nullptr && home == nullptr)
        return "";
    std::ifstream in(path != nullptr ? std::string(path) : std::string(home) + "/.Xauthority", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A record's fields: its family, a big-endian 16-bit number, then four
    // counted by such a number; false past the end of the file.
    size_t at = 0;
    auto number = [&](size_t* value) {
        if (file.size() - at < 2)
            return false;
        *value = (unsigned char)file[at] << 8 | (unsigned char)file[at + 1];
        at += 2;
        return true;
    };
    auto field = [&](std::string* value) {
        size_t length;
        if (!number(&length) || file.size() - at < length)
            return false;
        *value = file.substr(at, length);
        at += length;
        return true;
    };
    std::string peer, address, display, name, data;
    int peerFamily = FindPeer(socket, &peer);
    size_t family;
    while (number(&family) && field(&address) && field(&display) && field(&name) && field(&data)) {
        bool thisPeer = family == kFamilyWild || ((int)family == peerFamily && address == peer);
        if (thisPeer && (display.empty() || display == std::to_string(displayNumber)) && name == kCookieName)
            return data;
    }
    return "";
}

// Sends or receives all of size bytes; false at the end of the stream, on an
// error or past the deadline.
static bool TransferWithin(int socket, void* bytes, size_t size, bool sending, int64_t deadline)
{
    for (char* at = (char*)bytes; size > 0;) {
        ssize_t count = sending ? send(socket, at, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                : recv(socket, at, size, MSG_DONTWAIT);
        if (count > 0) {
            at += count;
            size -= (size_t)count;
        } else if ((count == 0 && !sending) || (count < 0 && errno != EAGAIN && errno != EINTR) ||
                   !AwaitSocket(socket, sending ? POLLOUT : POLLIN, deadline)) {
            return false;
        }
    }
    return true;
}

// What the backend needs of a successful setup reply: the screen's root,
// visual and depth, that depth's pixmap format, the byte order and the
// keycodes. XCB takes the lists as they claim to be, so a reply whose lists
// run past its end is no setup, nor one without that screen, visual, format.
static bool ReadSetup(const std::vector<unsigned char>& reply, int screenNumber, X11Display* x)
{
    // The records one after the other; false past the end of the reply.
    size_t at = 0;
    auto take = [&](auto* record) {
        if (at > reply.size() || reply.size() - at < sizeof *record)
            return false;
        memcpy(record, reply.data() + at, sizeof *record);
        at += sizeof *record;
        return true;
    };
    xcb_setup_t setup;
    if (!take(&setup))
        return false;
    x->lsbFirst = setup.image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    x->firstKey = setup.min_keycode;
    x->lastKey = setup.max_keycode;
    at += (setup.vendor_len + 3u) & ~3u;
    xcb_format_t formats[256];
    for (int i = 0; i < setup.pixmap_formats_len; ++i) {
        if (!take(&formats[i]))
            return false;
    }
    bool found = false;
    for (int i = 0; i < setup.roots_len; ++i) {
        xcb_screen_t screen;
        if (!take(&screen))
            return false;
        if (i == screenNumber) {
            x->root = screen.root;
            x->visual = screen.root_visual;
            x->depth = screen.root_depth;
        }
        for (int d = 0; d < screen.allowed_depths_len; ++d) {
            xcb_depth_t depth;
            if (!take(&depth))
                return false;
            for (int v = 0; v < depth.visuals_len; ++v) {
                xcb_visualtype_t visual;
                if (!take(&visual))
                    return false;
                if (i == screenNumber && visual.visual_id == x->visual) {
                    found = true;
                    x->visualClass = visual._class;
                    x->masks[0] = visual.red_mask;
                    x->masks[1] = visual.green_mask;
                    x->masks[2] = visual.blue_mask;
                }
            }
        }
    }
    for (int i = 0; found && i < setup.pixmap_formats_len; ++i) {
        const xcb_format_t& format = formats[i];
        if (format.depth == x->depth && format.bits_per_pixel % 8 == 0 && format.scanline_pad % 8 == 0) {
            x->bitsPerPixel = format.bits_per_pixel;
            x->scanlinePad = format.scanline_pad;
        }
    }
    return found && x->bitsPerPixel != 0 && x->scanlinePad != 0;
}

// XCB writes its setup request, then waits for the reply without a limit,
// taking anything in its socket meanwhile for packets. So the helper thread
// passes the request on, reads the reply whole and puts it in only if it is
// a setup the backend can use (the server's reason for a refusal dropped);
// on any failure it shuts its end, so that XCB's wait ends.
static bool PassSetupOn(int screenNumber)
{
    X11Display& x = TheDisplay();
    int64_t deadline = DeadlineFromNow();
    // The request: 12 bytes, then the authorization's name and data, each
    // padded to 4 bytes; its lengths in this processor's byte order.
    std::vector<unsigned char> request(12), reply(8);
    uint16_t lengths[2];
    if (!TransferWithin(x.relay, request.data(), 12, false, deadline))
        return false;
    memcpy(lengths, request.data() + 6, sizeof lengths);
    request.resize(12 + ((lengths[0] + 3u) & ~3u) + ((lengths[1] + 3u) & ~3u));
    if (!TransferWithin(x.relay, request.data() + 12, request.size() - 12, false, deadline) ||
        !TransferWithin(x.server, request.data(), request.size(), true, deadline) ||
        !TransferWithin(x.server, reply.data(), 8, false, deadline) || reply[0] != 1)
        return false;
    uint16_t units;
    memcpy(&units, reply.data() + 6, sizeof units);
    reply.resize(8 + (size_t)units * 4);
    return reply.size() <= kLargestSetupReply &&
           TransferWithin(x.server, reply.data() + 8, reply.size() - 8, false, deadline) &&
           ReadSetup(reply, screenNumber, &x) && TransferWithin(x.relay, reply.data(), reply.size(), true, deadline);
}

static void* SetUpForXcb(void* screenNumber)
{
    if (PassSetupOn(*(const int*)screenNumber))
        return screenNumber;
    shutdown(TheDisplay().relay, SHUT_RDWR);
    return nullptr;
}

static bool HandToXcb(std::string cookie, int screenNumber)
{
    X11Display& x = TheDisplay();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return false;
    x.relay = pair[1];
    // Room for a band with XCB's buffer behind it.
    int room = 1 << 20;
    for (int end : pair)
        setsockopt(end, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);

    // Signals go to the program's thread alone.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_t helper;
    bool started = pthread_create(&helper, nullptr, SetUpForXcb, &screenNumber) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) {
        close(pair[0]);
        return false;
    }
    xcb_auth_info_t authorization = {(int)strlen(kCookieName), (char*)kCookieName, (int)cookie.size(), &cookie[0]};
    x.connection = Xcb().connect_to_fd(pair[0], cookie.empty() ? nullptr : &authorization);
    void* setUp = nullptr;
    pthread_join(helper, &setUp);
    return setUp != nullptr && Xcb().connection_has_error(x.connection) == 0;
}

bool ConnectToDisplay()
{
    X11Display& x = TheDisplay();
    char* host = nullptr;
    int displayNumber, screenNumber;
    if (!Xcb().parse_display(nullptr, &host, &displayNumber, &screenNumber))
        return false;
    x.server = ConnectToServer(host, displayNumber);
    free(host);
    return x.server >= 0 && HandToXcb(FindCookie(x.server, displayNumber), screenNumber);
}
