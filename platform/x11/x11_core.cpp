// PLATFORM: everything but Windows.
// LIMITATIONS: see x11_core.h.
// DEPENDENCIES: x11_protocol.cpp, the C++ standard library.
#include "platform/x11/x11_core.h"

#include <string.h>

#include <algorithm>

// A packet's 16-bit number is read as the nearest at or after the last one
// told of, so that at most 65,535 requests may wait unanswered; the core's
// round trip goes out halfway there, so that its answer normally comes long
// before the limit.
static const uint64_t kMostUnanswered = 65535, kRoundTripAfter = 32768;
static const size_t kMostKeptEvents = 64;
// Written bytes are dropped from the buffer's front once this many.
static const size_t kCompactAfter = 1024 * 1024;

void StartCore(X11Core* c, const std::vector<unsigned char>& setupRequest)
{
    *c = X11Core{};
    c->output = setupRequest;
}

void AcceptSetup(X11Core* c, size_t largestRequest)
{
    c->largestRequest = largestRequest;
}

bool LoseCore(X11Core* c)
{
    c->lost = true;
    return false;
}

static bool NeedsOwnRoundTrip(const X11Core& c)
{
    return c.lastRequest - c.lastAnswered >= kRoundTripAfter && c.ownRoundTrip <= c.lastAnswered;
}

bool HasRoomForRequest(const X11Core& c)
{
    // Room for the request and any round trip of the core's own before it.
    uint64_t adding = NeedsOwnRoundTrip(c) ? 2 : 1;
    return !c.lost && c.largestRequest > 0 && c.lastRequest + adding - c.lastAnswered <= kMostUnanswered;
}

static uint64_t Append(X11Core* c, const X11Request& request, bool own)
{
    size_t at = c->output.size();
    c->output.insert(c->output.end(), request.bytes.begin(), request.bytes.end());
    uint16_t units = (uint16_t)(request.bytes.size() / 4);
    memcpy(c->output.data() + at + 2, &units, sizeof units);
    ++c->lastRequest;
    c->lastRequestSize = request.bytes.size();
    if (request.hasReply)
        c->awaited.push_back(X11Awaited{c->lastRequest, request.replyUnits, own});
    return c->lastRequest;
}

uint64_t QueueRequest(X11Core* c, const X11Request& request)
{
    size_t size = request.bytes.size();
    if (!HasRoomForRequest(*c) || size < 4 || size % 4 != 0 || size > c->largestRequest)
        return 0;
    if (NeedsOwnRoundTrip(*c))
        c->ownRoundTrip = Append(c, EncodeGetInputFocus(), true);
    return Append(c, request, false);
}

bool WithdrawRequest(X11Core* c, uint64_t sequence)
{
    // The core's own round trip only ever goes before a request, never after.
    size_t size = c->lastRequestSize;
    if (sequence == 0 || sequence != c->lastRequest || size == 0 || UnwrittenSize(*c) < size ||
        (!c->awaited.empty() && c->awaited.back().sequence == sequence))
        return false;
    c->output.resize(c->output.size() - size);
    --c->lastRequest;
    c->lastRequestSize = 0;
    return true;
}

// Whether an event is one the backend reads and not one it has already.
static bool KeepsEvent(const X11Core* c, const X11Packet& packet)
{
    X11Event event = DecodeEvent(packet);
    switch (event.code) {
    case kX11Error:
    case kX11KeyPress:
    case kX11DestroyNotify:
    case kX11ClientMessage:
        return true;
    case kX11Expose:
    case kX11MappingNotify:
        return std::none_of(c->events.begin(), c->events.end(), [&](const X11Packet& kept) {
            X11Event other = DecodeEvent(kept);
            return other.code == event.code && other.window == event.window;
        });
    default:
        return false;
    }
}

// A packet's header: whether it makes sense here, its size and whether it is
// kept. The first packet is the setup's reply, which answers the connection.
// Every later one's sequence number lies between the last one and the last
// request, no request that awaits a reply lies before it, and a reply
// answers the oldest such request.
static bool ExamineHeader(X11Core* c, const unsigned char* bytes)
{
    if (!c->setUp) {
        c->packetSize = DecodeSetupReplySize(bytes);
        c->answering = c->keeping = true;
        return true;
    }
    X11PacketHeader header = DecodePacketHeader(bytes);
    uint8_t code = header.code & ~kX11SentEvent;
    c->packetSize = kX11PacketSize + (uint64_t)header.extraUnits * 4;
    c->answering = false;
    c->keeping = code != kX11GenericEvent;
    if (code == kX11KeymapNotify) {
        c->keeping = false;
        return true;
    }
    uint64_t sequence = c->lastAnswered + (uint16_t)(header.sequence - (uint16_t)c->lastAnswered);
    if (sequence > c->lastRequest || (!c->awaited.empty() && c->awaited.front().sequence < sequence))
        return false;
    c->lastAnswered = sequence;
    bool answers = !c->awaited.empty() && c->awaited.front().sequence == sequence;
    if (header.code == kX11Reply && (!answers || header.extraUnits > c->awaited.front().largestUnits))
        return false;
    if (answers && (header.code == kX11Reply || header.code == kX11Error)) {
        X11Awaited awaited = c->awaited.front();
        c->awaited.pop_front();
        // The core's own round trip asks nothing that can be refused.
        if (awaited.own && header.code == kX11Error)
            return false;
        c->answering = !awaited.own;
        c->keeping = !awaited.own;
    }
    return true;
}

// A whole packet, where it belongs.
static bool Keep(X11Core* c)
{
    if (c->answering) {
        c->replies.push_back(X11Reply{c->setUp ? c->lastAnswered : 0, c->partial[0] == kX11Error, {}});
        c->replies.back().bytes.swap(c->partial);
        return true;
    }
    X11Packet packet;
    std::copy_n(c->partial.begin(), kX11PacketSize, packet.begin());
    if (!KeepsEvent(c, packet))
        return true;
    if (c->events.size() >= kMostKeptEvents)
        return packet[0] != kX11Error || LoseCore(c);
    c->events.push_back(packet);
    return true;
}

bool TakeIn(X11Core* c, const unsigned char* bytes, size_t size)
{
    if (c->lost)
        return false;
    while (size > 0) {
        if (c->skipping > 0) {
            size_t skipped = (size_t)std::min<uint64_t>(c->skipping, size);
            c->skipping -= skipped;
            bytes += skipped;
            size -= skipped;
            continue;
        }
        size_t header = c->setUp ? kX11PacketSize : kX11SetupHeaderSize;
        size_t had = c->partial.size();
        size_t taken = std::min((size_t)((had < header ? header : c->packetSize) - had), size);
        c->partial.insert(c->partial.end(), bytes, bytes + taken);
        bytes += taken;
        size -= taken;
        if (had < header && c->partial.size() == header) {
            if (!ExamineHeader(c, c->partial.data()))
                return LoseCore(c);
            // What is not kept is counted off, never held.
            if (!c->keeping) {
                c->skipping = c->packetSize - header;
                c->partial.clear();
                continue;
            }
        }
        if (c->partial.size() < header || c->partial.size() < c->packetSize)
            continue;
        if (!Keep(c))
            return false;
        c->partial.clear();
        c->setUp = true;
    }
    return true;
}

bool TakeReply(X11Core* c, uint64_t sequence, X11Reply* reply)
{
    auto found = std::find_if(c->replies.begin(), c->replies.end(),
                              [sequence](const X11Reply& each) { return each.sequence == sequence; });
    if (found == c->replies.end())
        return false;
    *reply = std::move(*found);
    c->replies.erase(found);
    return true;
}

bool TakeEvent(X11Core* c, X11Packet* event)
{
    if (c->events.empty())
        return false;
    *event = c->events.front();
    c->events.pop_front();
    return true;
}

size_t UnwrittenSize(const X11Core& c)
{
    return c.output.size() - c.written;
}

const unsigned char* UnwrittenBytes(const X11Core& c)
{
    return c.output.data() + c.written;
}

void MarkWritten(X11Core* c, size_t count)
{
    c->written += count;
    if (c->written == c->output.size()) {
        c->output.clear();
        c->written = 0;
    } else if (c->written >= kCompactAfter && c->written * 2 >= c->output.size()) {
        c->output.erase(c->output.begin(), c->output.begin() + (ptrdiff_t)c->written);
        c->written = 0;
    }
}
