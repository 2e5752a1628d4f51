// PLATFORM: everything but Windows.
// The bytes of the X connection: requests queued in one buffer and written
// by one loop that polls with a deadline, and one reader that frames every
// packet by its length: a reply goes beside the request that awaited it, an
// error or an event to the queue the window looks at. A packet that answers
// no request sent, a reply to a request that has none or longer than it
// allows, an end of the stream or a failed read or write loses the
// connection; no write raises SIGPIPE.
// LIMITATIONS: a GenericEvent (the one longer than 32 bytes) is counted off
// by its length, of no use here. A loss is only found while the program
// reads or writes.
// DEPENDENCIES: POSIX sockets, poll and the monotonic clock.
#include "platform/x11/x11_display.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>

// About as long as a Windows program waits for its display.
static const int kWaitMilliseconds = 10 * 1000;

// The core protocol's packets besides an error: a reply, KeymapNotify (the
// one event without a sequence number) and GenericEvent, the one whose
// length goes past 32 bytes.
static const uint8_t kReplyPacket = 1, kKeymapNotify = 11, kGenericEvent = 35;
// The request whose reply makes a round trip.
static const uint8_t kGetInputFocus = 43;
static const size_t kPacketHeader = 32;
// The setup's reply: its status (0 a refusal, as an error's code), then its
// length in 4-byte units past its first 8 bytes.
static const size_t kSetupHeader = 8;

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

bool AwaitSocket(int socket, short events, int64_t deadline)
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

bool LoseConnection(X11Connection* c)
{
    c->lost = true;
    return false;
}

// From the base's next id on, so that none is 0 (None) whatever the base.
uint32_t NewResourceId(X11Connection* c)
{
    return c->idBase | c->idStep * ++c->idsGiven;
}

uint64_t QueueRequest(X11Connection* c, uint8_t opcode, uint8_t detail, const void* body, size_t bodySize,
                      const void* data, size_t dataSize, int64_t replyUnits)
{
    size_t size = 4 + bodySize + dataSize;
    uint16_t units = (uint16_t)((size + 3) / 4);
    size_t at = c->output.size();
    c->output.resize(at + units * 4);
    unsigned char* request = c->output.data() + at;
    request[0] = opcode;
    request[1] = detail;
    memcpy(request + 2, &units, sizeof units);
    if (bodySize > 0)
        memcpy(request + 4, body, bodySize);
    if (data != nullptr)
        memcpy(request + 4 + bodySize, data, dataSize);
    ++c->lastRequest;
    if (replyUnits != kNoReply)
        c->awaited.push_back(X11Reply{c->lastRequest, (uint32_t)replyUnits, false, {}});
    return c->lastRequest;
}

// A packet's header: whether it makes sense here, and its size. The first
// packet is the setup's reply, which answers the connection. Every later
// one's sequence number lies between the last one and the last request, no
// request that awaits a reply lies before it, and a reply answers the
// oldest such request.
static bool ExamineHeader(X11Connection* c, const unsigned char* header)
{
    uint32_t units;
    memcpy(&units, header + 4, sizeof units);
    if (!c->setUp) {
        uint16_t setupUnits;
        memcpy(&setupUnits, header + 6, sizeof setupUnits);
        c->packetSize = kSetupHeader + (uint64_t)setupUnits * 4;
        c->answering = true;
        return true;
    }
    uint8_t type = header[0] & 0x7F;
    c->packetSize = kPacketHeader + (header[0] == kReplyPacket || type == kGenericEvent ? (uint64_t)units * 4 : 0);
    c->answering = false;
    if (type == kKeymapNotify)
        return true;
    uint16_t low;
    memcpy(&low, header + 2, sizeof low);
    uint64_t sequence = c->lastAnswered + (uint16_t)(low - (uint16_t)c->lastAnswered);
    if (sequence > c->lastRequest || (!c->awaited.empty() && c->awaited.front().sequence < sequence))
        return false;
    c->lastAnswered = sequence;
    bool answers = !c->awaited.empty() && c->awaited.front().sequence == sequence;
    if (header[0] == kReplyPacket && (!answers || units > c->awaited.front().largestUnits))
        return false;
    c->answering = answers && (header[0] == kReplyPacket || header[0] == kErrorPacket);
    if (c->answering)
        c->awaited.pop_front();
    return true;
}

// Frames the bytes just read, keeping each packet where it belongs.
static bool TakeIn(X11Connection* c, const unsigned char* bytes, size_t size)
{
    while (size > 0) {
        if (c->skipping > 0) {
            size_t skipped = (size_t)std::min<uint64_t>(c->skipping, size);
            c->skipping -= skipped;
            bytes += skipped;
            size -= skipped;
            continue;
        }
        size_t header = c->setUp ? kPacketHeader : kSetupHeader;
        size_t had = c->partial.size();
        size_t taken = std::min((size_t)((had < header ? header : c->packetSize) - had), size);
        c->partial.insert(c->partial.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (had < header && c->partial.size() == header) {
            if (!ExamineHeader(c, c->partial.data()))
                return false;
            // A longer event is of no use: the rest of it is counted off.
            if (c->setUp && (c->partial[0] & 0x7F) == kGenericEvent) {
                c->skipping = c->packetSize - header;
                c->partial.clear();
                continue;
            }
        }
        if (c->partial.size() < header || c->partial.size() < c->packetSize)
            continue;
        if (c->answering) {
            c->replies.push_back(X11Reply{c->lastAnswered, 0, c->partial[0] == kErrorPacket, {}});
            c->replies.back().bytes.swap(c->partial);
        } else {
            X11Packet packet;
            std::copy_n(c->partial.begin(), kPacketHeader, packet.begin());
            c->events.push_back(packet);
        }
        c->partial.clear();
        c->setUp = true;
    }
    return true;
}

bool ExchangeWithoutWaiting(X11Connection* c)
{
    unsigned char bytes[64 * 1024];
    ssize_t count = c->lost ? 0 : recv(c->socket, bytes, sizeof bytes, MSG_DONTWAIT);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR) || (count > 0 && !TakeIn(c, bytes, count)))
        return LoseConnection(c);
    count = c->output.empty() ? 0 : send(c->socket, c->output.data(), c->output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0 && errno != EAGAIN && errno != EINTR)
        return LoseConnection(c);
    c->output.erase(c->output.begin(), c->output.begin() + std::max<ssize_t>(count, 0));
    return true;
}

// Reads and writes what comes until done() or the deadline. Nothing that
// arrives meanwhile moves the deadline.
template <typename Done>
static bool ExchangeUntil(X11Connection* c, int64_t deadline, Done done)
{
    for (;;) {
        if (!ExchangeWithoutWaiting(c))
            return false;
        if (done())
            return true;
        if (!AwaitSocket(c->socket, (short)(POLLIN | (c->output.empty() ? 0 : POLLOUT)), deadline))
            return LoseConnection(c);
    }
}

bool WriteAllWithin(X11Connection* c, int64_t deadline)
{
    return ExchangeUntil(c, deadline, [c] { return c->output.empty(); });
}

// Replies come in the order of their requests, and are awaited in it.
bool AwaitReply(X11Connection* c, uint64_t sequence, int64_t deadline, std::vector<unsigned char>* reply)
{
    if (!ExchangeUntil(c, deadline, [c] { return !c->replies.empty(); }))
        return false;
    X11Reply answer = std::move(c->replies.front());
    c->replies.pop_front();
    reply->swap(answer.bytes);
    return (answer.sequence == sequence && !answer.refused) || LoseConnection(c);
}

bool RoundTrip(X11Connection* c, int64_t deadline)
{
    std::vector<unsigned char> reply;
    return !c->lost &&
           AwaitReply(c, QueueRequest(c, kGetInputFocus, 0, nullptr, 0, nullptr, 0, 0), deadline, &reply);
}
