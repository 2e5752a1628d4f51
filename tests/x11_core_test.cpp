// The X connection's core fed the server's bytes: framing, sequence numbers,
// replies and the events it keeps.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "platform/x11/x11_core.h"

namespace {

typedef std::vector<unsigned char> Bytes;

const size_t kLargestRequest = 4096 * 4;
const uint8_t kMotionNotify = 6;

// A packet as a server sends it: its code, the low 16 bits of a sequence
// number, its length past 32 bytes and a 32-bit field at byte 4 (the
// window of an Expose, the resource of an error).
Bytes Packet(uint8_t code, uint64_t sequence, uint32_t extraUnits = 0, uint32_t field = 0)
{
    Bytes bytes(32 + extraUnits * 4, 0);
    bytes[0] = code;
    uint16_t low = (uint16_t)sequence;
    memcpy(&bytes[2], &low, 2);
    bool longer = code == kX11Reply || (code & ~kX11SentEvent) == kX11GenericEvent;
    memcpy(&bytes[4], longer ? &extraUnits : &field, 4);
    return bytes;
}

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

X11Request Request(size_t size, bool hasReply = false, uint32_t replyUnits = 0)
{
    X11Request request = {Bytes(size, 0), hasReply, replyUnits};
    request.bytes[0] = 127;
    return request;
}

// A core past its setup, which came as an 8-byte header and its 4 more bytes.
class Core : public testing::Test {
protected:
    void SetUp() override
    {
        StartCore(&core, Bytes{'l', 0, 11, 0});
        const Bytes setup = {1, 0, 11, 0, 0, 0, 1, 0, 0xAA, 0xBB, 0xCC, 0xDD};
        ASSERT_TRUE(TakeIn(&core, setup.data(), setup.size()));
        X11Reply reply;
        ASSERT_TRUE(TakeReply(&core, 0, &reply));
        EXPECT_EQ(reply.bytes, setup);
        AcceptSetup(&core, kLargestRequest);
        MarkWritten(&core, UnwrittenSize(core));
    }

    bool Feed(const Bytes& bytes) { return TakeIn(&core, bytes.data(), bytes.size()); }

    uint64_t Queue(bool hasReply = false, uint32_t replyUnits = 0)
    {
        return QueueRequest(&core, Request(4, hasReply, replyUnits));
    }

    X11Core core;
};

TEST_F(Core, QueuesNoRequestBeforeTheSetupIsRead)
{
    StartCore(&core, Bytes{'l', 0, 11, 0});
    EXPECT_EQ(Queue(), 0u);
    EXPECT_EQ(UnwrittenSize(core), 4u);
}

// What each packet does to a core that sent three requests: the first and
// the third await replies of at most 2 units past 32 bytes.
struct FramingCase {
    const char* what;
    Bytes stream;
    bool kept;
    size_t replies;
};

const FramingCase kFramingCases[] = {
    {"both replies at their bound", Joined({Packet(kX11Reply, 1, 2), Packet(kX11Reply, 3, 2)}), true, 2},
    {"an error for the first, an event, the reply",
     Joined({Packet(kX11Error, 1), Packet(kX11Expose, 2), Packet(kX11Reply, 3)}), true, 2},
    {"a GenericEvent counted off, then the reply",
     Joined({Packet(kX11GenericEvent, 0, 100000), Packet(kX11Reply, 1, 1)}), true, 1},
    {"a sent GenericEvent counted off",
     Joined({Packet(kX11GenericEvent | kX11SentEvent, 0, 3), Packet(kX11Reply, 1)}), true, 1},
    {"KeymapNotify, which has no sequence number", Joined({Packet(kX11KeymapNotify, 0xFFFF), Packet(kX11Reply, 1)}),
     true, 1},
    {"a reply over its bound", Packet(kX11Reply, 1, 3), false, 0},
    {"a reply to a request that has none", Joined({Packet(kX11Reply, 1), Packet(kX11Reply, 2)}), false, 1},
    {"a packet past the last request", Packet(kX11Expose, 4), false, 0},
    {"an event past a reply not sent", Packet(kX11Expose, 2), false, 0},
    {"a reply after its request's error", Joined({Packet(kX11Error, 1), Packet(kX11Reply, 1)}), false, 1},
    {"a reply out of the requests' order", Packet(kX11Reply, 3), false, 0},
};

TEST_F(Core, FramesEachPacketByItsLengthAndSequence)
{
    Queue(true, 2);
    Queue();
    Queue(true, 2);
    X11Core fresh = core;
    for (const FramingCase& c : kFramingCases) {
        // Whole, then a byte at a time: the framing is the same.
        for (size_t step : {c.stream.size(), (size_t)1}) {
            core = fresh;
            bool kept = true;
            for (size_t at = 0; at < c.stream.size() && kept; at += step)
                kept = TakeIn(&core, c.stream.data() + at, std::min(step, c.stream.size() - at));
            EXPECT_EQ(kept, c.kept) << c.what << ", " << step;
            EXPECT_EQ(core.lost, !c.kept) << c.what;
            EXPECT_EQ(core.replies.size(), c.replies) << c.what << ", " << step;
        }
    }
}

TEST_F(Core, TakesAReplyWholeAndAnErrorAsARefusal)
{
    uint64_t first = Queue(true, 2), second = Queue(true, 0);
    Bytes reply = Packet(kX11Reply, first, 2);
    reply[35] = 0x5A;
    ASSERT_TRUE(Feed(Joined({reply, Packet(kX11Error, second)})));
    X11Reply taken;
    ASSERT_TRUE(TakeReply(&core, first, &taken));
    EXPECT_FALSE(taken.refused);
    EXPECT_EQ(taken.bytes, reply);
    ASSERT_TRUE(TakeReply(&core, second, &taken));
    EXPECT_TRUE(taken.refused);
    EXPECT_FALSE(TakeReply(&core, second, &taken));
}

TEST_F(Core, MatchesRepliesToTheirRequestsTakenOutOfTurn)
{
    uint64_t first = Queue(true), second = Queue(true), third = Queue(true);
    ASSERT_TRUE(Feed(Joined({Packet(kX11Reply, first), Packet(kX11Reply, second)})));
    X11Reply taken;
    EXPECT_FALSE(TakeReply(&core, third, &taken));
    ASSERT_TRUE(TakeReply(&core, second, &taken));
    EXPECT_EQ(taken.sequence, second);
    ASSERT_TRUE(Feed(Packet(kX11Reply, third)));
    ASSERT_TRUE(TakeReply(&core, third, &taken));
    ASSERT_TRUE(TakeReply(&core, first, &taken));
    EXPECT_EQ(taken.sequence, first);
}

// Requests queued by anyone past the 16-bit numbers' wrap: the core's own
// round trip goes halfway, and no request goes while 65,535 wait unanswered.
TEST_F(Core, InsertsARoundTripBeforeTheNumbersWrap)
{
    uint64_t last = 0;
    while (HasRoomForRequest(core))
        last = Queue();
    EXPECT_EQ(Queue(), 0u);
    EXPECT_EQ(core.lastRequest, 65535u);
    // The round trip after 32,768 requests, as request 32,769.
    const unsigned char* bytes = UnwrittenBytes(core);
    EXPECT_EQ(bytes[32768 * 4], 43);
    EXPECT_EQ(core.ownRoundTrip, 32769u);
    EXPECT_EQ(last, 65535u);
    // Its reply frees room, is nobody's, and numbers read after it wrap.
    ASSERT_TRUE(Feed(Packet(kX11Reply, 32769)));
    EXPECT_TRUE(core.replies.empty());
    while (core.lastRequest < 70000)
        ASSERT_NE(Queue(), 0u);
    ASSERT_TRUE(Feed(Packet(kX11Error, 65537, 0, 7)));
    EXPECT_EQ(core.lastAnswered, 65537u);
    X11Packet error;
    ASSERT_TRUE(TakeEvent(&core, &error));
    // A number before the last one told of is a loss.
    EXPECT_FALSE(Feed(Packet(kX11Expose, 65536)));
}

TEST_F(Core, LosesTheConnectionWhenItsOwnRoundTripIsRefused)
{
    while (core.lastRequest < 32769)
        Queue();
    ASSERT_EQ(core.ownRoundTrip, 32769u);
    EXPECT_FALSE(Feed(Packet(kX11Error, 32769)));
}

TEST_F(Core, RefusesARequestLongerThanTheServersLongest)
{
    EXPECT_EQ(QueueRequest(&core, Request(kLargestRequest + 4)), 0u);
    EXPECT_EQ(QueueRequest(&core, Request(65536 * 4)), 0u);
    EXPECT_EQ(UnwrittenSize(core), 0u);
    EXPECT_FALSE(core.lost);
    ASSERT_EQ(QueueRequest(&core, Request(kLargestRequest)), 1u);
    uint16_t units;
    memcpy(&units, UnwrittenBytes(core) + 2, 2);
    EXPECT_EQ(units, kLargestRequest / 4);
    EXPECT_EQ(UnwrittenSize(core), kLargestRequest);
}

// A server that never stops sending while a reply is awaited: what the
// backend does not read is never held, and what it reads is bounded.
TEST_F(Core, DropsTheEventsItDoesNotReadAndBoundsTheRest)
{
    uint64_t awaited = Queue(true);
    Bytes flood = Joined({Packet(kX11KeymapNotify, 0), Packet(kMotionNotify, 0), Packet(kX11GenericEvent, 0, 8),
                          Packet(kX11Expose, 0, 0, 5), Packet(kX11MappingNotify, 0),
                          Packet(kX11Expose | kX11SentEvent, 0, 0, 5)});
    for (int i = 0; i < 100000; ++i)
        ASSERT_TRUE(Feed(flood));
    EXPECT_EQ(core.events.size(), 2u);
    EXPECT_LE(core.partial.capacity(), 64u);
    Bytes keys;
    for (int i = 0; i < 1000; ++i)
        keys = Joined({keys, Packet(kX11KeyPress, 0), Packet(kX11ClientMessage, 0)});
    ASSERT_TRUE(Feed(keys));
    EXPECT_EQ(core.events.size(), 64u);
    ASSERT_TRUE(Feed(Packet(kX11Reply, awaited)));
    X11Reply reply;
    EXPECT_TRUE(TakeReply(&core, awaited, &reply));
    // An error the backend could not be shown is a loss.
    EXPECT_FALSE(Feed(Packet(kX11Error, awaited)));
}

TEST_F(Core, KeepsOneExposeAWindowUntilItIsTaken)
{
    ASSERT_TRUE(Feed(Joined({Packet(kX11Expose, 0, 0, 5), Packet(kX11Expose, 0, 0, 6), Packet(kX11Expose, 0, 0, 5),
                             Packet(kX11DestroyNotify, 0), Packet(kX11DestroyNotify, 0)})));
    std::vector<uint8_t> codes;
    X11Packet event;
    while (TakeEvent(&core, &event))
        codes.push_back(event[0]);
    EXPECT_EQ(codes, (std::vector<uint8_t>{kX11Expose, kX11Expose, kX11DestroyNotify, kX11DestroyNotify}));
    ASSERT_TRUE(Feed(Packet(kX11Expose, 0, 0, 5)));
    EXPECT_TRUE(TakeEvent(&core, &event));
}

// Only the last request, whole and unwritten, without a reply, comes back.
TEST_F(Core, TakesBackOnlyALastRequestNotYetWritten)
{
    uint64_t first = QueueRequest(&core, Request(8));
    uint64_t awaited = Queue(true);
    EXPECT_FALSE(WithdrawRequest(&core, awaited));
    EXPECT_FALSE(WithdrawRequest(&core, first));
    uint64_t last = QueueRequest(&core, Request(16));
    MarkWritten(&core, 13);
    EXPECT_FALSE(WithdrawRequest(&core, last));
    uint64_t next = QueueRequest(&core, Request(16));
    ASSERT_TRUE(WithdrawRequest(&core, next));
    EXPECT_FALSE(WithdrawRequest(&core, last));
    EXPECT_EQ(core.lastRequest, last);
    EXPECT_EQ(UnwrittenSize(core), 15u);
    EXPECT_EQ(QueueRequest(&core, Request(4)), next);
}

TEST_F(Core, HandsOverWhatIsLeftToWrite)
{
    Queue();
    QueueRequest(&core, Request(8));
    ASSERT_EQ(UnwrittenSize(core), 12u);
    MarkWritten(&core, 3);
    EXPECT_EQ(UnwrittenSize(core), 9u);
    EXPECT_EQ(UnwrittenBytes(core)[1], 127);
    MarkWritten(&core, 9);
    EXPECT_EQ(UnwrittenSize(core), 0u);
}

}  // namespace
