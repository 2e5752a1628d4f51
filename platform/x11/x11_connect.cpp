// PLATFORM: everything but Windows.
// The way to the X server named by DISPLAY, made within one deadline: the
// socket connected without blocking, the cookie read from the authority
// file, the setup's reply checked whole before anything of it is used.
// LIMITATIONS: DISPLAY as [protocol/][host]:display[.screen] (unix, tcp,
// inet, inet6; an IPv6 address in brackets or not), no socket path. A local
// display on Linux's abstract socket, then on /tmp/.X11-unix; another host
// over TCP, its name looked up by getaddrinfo (which waits as long as the
// resolver does). MIT-MAGIC-COOKIE-1 or no authorization, from a regular
// file only. A refusal is not said why; a setup whose lists run past its
// end, without a pixmap format of 8, 16, 24 or 32 bits per pixel for the
// visual, or with too few ids for the window, is refused.
// DEPENDENCIES: x11_connection.cpp (the bytes, the deadline); POSIX.
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "platform/x11/x11_display.h"

static const char kCookieName[] = "MIT-MAGIC-COOKIE-1";
// The longest request every server must take, in 4-byte units.
static const uint16_t kLeastRequestUnits = 4096;
// The window, its cursor, the cursor's font and the window's drawing state.
static const uint32_t kIdsNeeded = 4;

// The authority file's address families: an IPv4 and an IPv6 address, this
// host, and any host.
static const int kFamilyInternet = 0, kFamilyInternet6 = 6, kFamilyLocal = 256, kFamilyWild = 65535;

// What DISPLAY names.
struct DisplayName {
    std::string protocol, host;
    int number, screen;
};

static bool ParseDisplay(const char* text, DisplayName* name)
{
    std::string rest = text != nullptr ? text : "";
    size_t slash = rest.find('/');
    if (slash != std::string::npos) {
        name->protocol = rest.substr(0, slash);
        rest.erase(0, slash + 1);
    }
    size_t colon = rest.rfind(':');
    name->host = rest.substr(0, colon);
    if (name->host.size() >= 2 && name->host.front() == '[' && name->host.back() == ']')
        name->host = name->host.substr(1, name->host.size() - 2);
    const std::string& protocol = name->protocol;
    bool known = protocol.empty() || protocol == "unix" || protocol == "tcp" || protocol == "inet" ||
                 protocol == "inet6";
    const char* numbers = rest.c_str() + colon + 1;
    int end = 0;
    name->screen = 0;
    return known && colon != std::string::npos && numbers[0] >= '0' && numbers[0] <= '9' &&
           sscanf(numbers, "%9d%n.%9d%n", &name->number, &end, &name->screen, &end) >= 1 && numbers[end] == '\0' &&
           name->screen >= 0;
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

static int ConnectToServer(const DisplayName& name, int64_t deadline)
{
    if (name.protocol == "unix" || (name.protocol.empty() && (name.host.empty() || name.host == "unix"))) {
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        int length = snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "/tmp/.X11-unix/X%d", name.number);
        socklen_t abstractSize = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length);
        int socket = ConnectWithin(AF_UNIX, (struct sockaddr*)&address, abstractSize, deadline);
        if (socket >= 0)
            return socket;
        memmove(address.sun_path, address.sun_path + 1, length + 1);
        return ConnectWithin(AF_UNIX, (struct sockaddr*)&address, sizeof address, deadline);
    }
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = name.protocol == "inet" ? AF_INET : name.protocol == "inet6" ? AF_INET6 : AF_UNSPEC;
    struct addrinfo* found;
    const char* host = name.host.empty() ? "localhost" : name.host.c_str();
    if (getaddrinfo(host, std::to_string(6000 + name.number).c_str(), &hints, &found) != 0)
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
        return kFamilyInternet;
    }
    if (address.ss_family == AF_INET6 && memcmp(ip6, &in6addr_loopback, 16) != 0) {
        peer->assign(ip6, 16);
        return kFamilyInternet6;
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    *peer = host;
    return kFamilyLocal;
}

// A big-endian 16-bit number, then as many bytes as it gives.
static bool ReadField(FILE* file, std::string* value)
{
    unsigned char length[2];
    if (fread(length, 1, 2, file) != 2)
        return false;
    value->resize(length[0] << 8 | length[1]);
    return fread(&(*value)[0], 1, value->size(), file) == value->size();
}

// The cookie of the first MIT-MAGIC-COOKIE-1 record that names this display
// as the server sees this client; empty for none. The file is opened without
// blocking (a FIFO without a writer does not hold the run) and read a record
// at a time, never whole, until the deadline.
static std::string FindCookie(int socket, int displayNumber, int64_t deadline)
{
    const char* path = getenv("XAUTHORITY");
    const char* home = getenv("HOME");
    if (path == nullptr && home == nullptr)
        return "";
    std::string name = path != nullptr ? std::string(path) : std::string(home) + "/.Xauthority";
    int descriptor = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    FILE* file = descriptor >= 0 ? fdopen(descriptor, "rb") : nullptr;
    if (file == nullptr) {
        close(descriptor);
        return "";
    }
    struct stat status;
    bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    std::string peer, address, display, method, data, cookie;
    int peerFamily = FindPeer(socket, &peer);
    // Each record: its family, a big-endian 16-bit number, and four fields.
    unsigned char family[2];
    while (regular && MillisecondsLeft(deadline) > 0 && fread(family, 1, 2, file) == 2 &&
           ReadField(file, &address) && ReadField(file, &display) && ReadField(file, &method) &&
           ReadField(file, &data)) {
        int number = family[0] << 8 | family[1];
        bool thisPeer = number == kFamilyWild || (number == peerFamily && address == peer);
        if (thisPeer && (display.empty() || display == std::to_string(displayNumber)) && method == kCookieName) {
            cookie = data;
            break;
        }
    }
    fclose(file);
    return cookie;
}

// The setup reply's fixed part, its pixmap formats and its screens with
// their depths and visuals, as the protocol lays them out.
struct SetupFixed {
    uint8_t status, unused;
    uint16_t major, minor, units;
    uint32_t release, idBase, idMask, motionBuffer;
    uint16_t vendorLength, largestRequestUnits;
    uint8_t screens, formats, imageByteOrder, bitmapBitOrder, bitmapUnit, bitmapPad, firstKey, lastKey;
    uint32_t unused2;
};
struct SetupFormat {
    uint8_t depth, bitsPerPixel, scanlinePad, unused[5];
};
struct SetupScreen {
    uint32_t root, colormap, white, black, inputMasks;
    uint16_t width, height, widthMm, heightMm, minMaps, maxMaps;
    uint32_t visual;
    uint8_t backingStores, saveUnders, depth, depths;
};
struct SetupDepth {
    uint8_t depth, unused;
    uint16_t visuals;
    uint32_t unused2;
};
struct SetupVisual {
    uint32_t id;
    uint8_t visualClass, bitsPerRgb;
    uint16_t colormapEntries;
    uint32_t masks[3], unused;
};

// What the backend needs of a successful setup reply: the screen's root,
// visual and depth, that depth's pixmap format, the byte order, the
// keycodes, the longest request and the ids. A reply whose lists run past
// its end is no setup, nor one without that screen, visual or format.
static bool ReadSetup(const std::vector<unsigned char>& reply, int screenNumber, X11Connection* c)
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
    X11Screen& screen = c->screen;
    SetupFixed setup;
    if (!take(&setup) || setup.status != 1 || setup.idMask == 0 || setup.largestRequestUnits < kLeastRequestUnits)
        return false;
    screen.lsbFirst = setup.imageByteOrder == 0;
    screen.firstKey = setup.firstKey;
    screen.lastKey = setup.lastKey;
    screen.largestRequest = (size_t)setup.largestRequestUnits * 4;
    c->idBase = setup.idBase;
    c->idStep = setup.idMask & -setup.idMask;
    at += (setup.vendorLength + 3u) & ~3u;
    SetupFormat formats[256];
    for (int i = 0; i < setup.formats; ++i) {
        if (!take(&formats[i]))
            return false;
    }
    bool found = false;
    for (int i = 0; i < setup.screens; ++i) {
        SetupScreen each;
        if (!take(&each))
            return false;
        if (i == screenNumber) {
            screen.root = each.root;
            screen.visual = each.visual;
            screen.depth = each.depth;
        }
        for (int d = 0; d < each.depths; ++d) {
            SetupDepth depth;
            if (!take(&depth))
                return false;
            for (int v = 0; v < depth.visuals; ++v) {
                SetupVisual visual;
                if (!take(&visual))
                    return false;
                if (i == screenNumber && visual.id == screen.visual) {
                    found = true;
                    screen.visualClass = visual.visualClass;
                    memcpy(screen.masks, visual.masks, sizeof screen.masks);
                }
            }
        }
    }
    for (int i = 0; found && i < setup.formats; ++i) {
        const SetupFormat& format = formats[i];
        int bits = format.bitsPerPixel, pad = format.scanlinePad;
        if (format.depth == screen.depth && (bits == 8 || bits == 16 || bits == 24 || bits == 32) &&
            bits >= screen.depth && (pad == 8 || pad == 16 || pad == 32)) {
            screen.bitsPerPixel = format.bitsPerPixel;
            screen.scanlinePad = format.scanlinePad;
        }
    }
    return found && screen.bitsPerPixel != 0 && setup.idMask / c->idStep >= kIdsNeeded;
}

bool ConnectToDisplay(X11Connection* c, int64_t deadline)
{
    DisplayName name;
    if (!ParseDisplay(getenv("DISPLAY"), &name) || (c->socket = ConnectToServer(name, deadline)) < 0)
        return false;
    // At most half the open's time for the authority file: the display decides in the rest.
    std::string cookie = FindCookie(c->socket, name.number, deadline - MillisecondsLeft(deadline) / 2);
    // The setup request: this processor's byte order (x86: least significant
    // byte first), protocol 11.0, and the cookie's method and data, padded.
    std::string method = cookie.empty() ? "" : kCookieName;
    uint16_t fixed[6] = {'l', 11, 0, (uint16_t)method.size(), (uint16_t)cookie.size(), 0};
    for (std::string* part : {&method, &cookie})
        part->resize((part->size() + 3) & ~3u);
    std::string request = std::string((const char*)fixed, sizeof fixed) + method + cookie;
    c->output.assign(request.begin(), request.end());
    std::vector<unsigned char> reply;
    return AwaitReply(c, 0, deadline, &reply) && ReadSetup(reply, name.screen, c);
}
