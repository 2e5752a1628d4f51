// PLATFORM: everything but Windows.
// The way to the X server named by DISPLAY, made within one deadline: the
// socket connected without blocking, the cookie read from the authority
// file, the setup's reply taken whole before anything of it is used.
// LIMITATIONS: DISPLAY as [protocol/][host]:display[.screen] (unix, tcp,
// inet, inet6; an IPv6 address in brackets or not), no socket path. A local
// display on Linux's abstract socket, then on /tmp/.X11-unix; another host
// over TCP, its name looked up by getaddrinfo (which waits as long as the
// resolver does). MIT-MAGIC-COOKIE-1 or no authorization, from a regular
// file only. A refusal is not said why.
// DEPENDENCIES: x11_transport.cpp (the bytes, the deadline), x11_protocol.cpp
// (the setup); POSIX.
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

#include "platform/x11/x11_transport.h"

static const char kCookieName[] = "MIT-MAGIC-COOKIE-1";
bool ParseDisplayName(const char* text, DisplayName* name)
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
        return kAuthorityInternet;
    }
    if (address.ss_family == AF_INET6 && memcmp(ip6, &in6addr_loopback, 16) != 0) {
        peer->assign(ip6, 16);
        return kAuthorityInternet6;
    }
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    *peer = host;
    return kAuthorityLocal;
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

bool ReadAuthorityRecord(FILE* file, AuthorityRecord* record)
{
    unsigned char family[2];
    if (fread(family, 1, 2, file) != 2)
        return false;
    record->family = family[0] << 8 | family[1];
    return ReadField(file, &record->address) && ReadField(file, &record->display) &&
           ReadField(file, &record->method) && ReadField(file, &record->data);
}

// A record without a display number is for every display on its host.
bool IsCookieFor(const AuthorityRecord& record, int peerFamily, const std::string& peer, int displayNumber)
{
    bool thisPeer = record.family == kAuthorityWild || (record.family == peerFamily && record.address == peer);
    return thisPeer && (record.display.empty() || record.display == std::to_string(displayNumber)) &&
           record.method == kCookieName;
}

// The cookie of the first record for this display as the server sees this
// client; empty for none. The file is opened without blocking (a FIFO
// without a writer does not hold the run) and read a record at a time,
// never whole, until the deadline.
static std::string FindCookie(int socket, int displayNumber, int64_t deadline)
{
    const char* path = getenv("XAUTHORITY");
    const char* home = getenv("HOME");
    if (path == nullptr && home == nullptr)
        return "";
    std::string name = path != nullptr ? std::string(path) : std::string(home) + "/.Xauthority";
    int descriptor = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return "";
    FILE* file = fdopen(descriptor, "rb");
    if (file == nullptr) {
        close(descriptor);
        return "";
    }
    struct stat status;
    bool regular = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    std::string peer;
    int peerFamily = FindPeer(socket, &peer);
    AuthorityRecord record;
    std::string cookie;
    while (regular && MillisecondsLeft(deadline) > 0 && ReadAuthorityRecord(file, &record)) {
        if (IsCookieFor(record, peerFamily, peer, displayNumber)) {
            cookie = record.data;
            break;
        }
    }
    fclose(file);
    return cookie;
}

bool ConnectLink(X11Link* link, uint32_t idsNeeded, int64_t deadline, X11Screen* screen)
{
    DisplayName name;
    if (!ParseDisplayName(getenv("DISPLAY"), &name) || (link->socket = ConnectToServer(name, deadline)) < 0)
        return false;
    // At most half the open's time for the authority file: the display decides in the rest.
    std::string cookie = FindCookie(link->socket, name.number, deadline - MillisecondsLeft(deadline) / 2);
    StartCore(&link->core, EncodeSetupRequest(cookie.empty() ? "" : kCookieName, cookie));
    std::vector<unsigned char> reply;
    if (!AwaitReply(link, 0, deadline, &reply) || !DecodeSetup(reply, name.screen, idsNeeded, screen))
        return false;
    AcceptSetup(&link->core, screen->largestRequest);
    return true;
}
