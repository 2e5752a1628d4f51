// Arbitrary server bytes through the X connection's core, as the backend
// uses it: the first packet is read as the setup (and decoded), the
// backend's first requests are queued, and the rest comes in steps of the
// size the input's first byte gives, every reply and event taken and
// decoded after each, with more requests queued between them so that the
// numbers pass the 16-bit wrap. Beyond what the sanitizers catch, the core
// must keep its bounds whatever comes: at most 64 kept events, no reply
// longer than its request allows, no packet held past its largest size,
// never more requests unanswered than 16-bit numbers tell apart.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "platform/x11/x11_core.h"

static const size_t kLargestRequest = 65535 * 4;
// The backend's longest reply: every key's symbols.
static const size_t kLongestReply = kX11PacketSize + 255 * 255 * 4;

static void Check(bool holds, const char* what)
{
    if (!holds) {
        fprintf(stderr, "x11_fuzzer: %s\n", what);
        abort();
    }
}

static void Queue(X11Core* core, const X11Request& request)
{
    uint64_t before = core->lastRequest;
    uint64_t sequence = QueueRequest(core, request);
    Check(sequence == 0 ? core->lastRequest == before : sequence == core->lastRequest, "a request's number");
}

static void TakeAll(X11Core* core)
{
    X11Packet event;
    while (TakeEvent(core, &event))
        DecodeEvent(event);
    while (!core->replies.empty()) {
        X11Reply reply;
        Check(TakeReply(core, core->replies.front().sequence, &reply), "a reply kept");
        Check(reply.bytes.size() >= kX11PacketSize && reply.bytes.size() <= kLongestReply, "a reply's size");
        if (!reply.refused) {
            DecodeInternAtom(reply.bytes);
            DecodeKeysWithSymbol(reply.bytes, 8, kX11F4Keysym);
        }
    }
}

static void CheckBounds(const X11Core& core)
{
    Check(core.events.size() <= 64, "kept events");
    Check(core.partial.size() <= kLongestReply, "a packet held");
    Check(core.lastAnswered <= core.lastRequest && core.lastRequest - core.lastAnswered <= 65535,
          "requests unanswered");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 + kX11SetupHeaderSize)
        return 0;
    size_t step = data[0] == 0 ? size : 1 + data[0] % 64;
    const uint8_t* stream = data + 1;
    size_t left = size - 1;
    X11Core core;
    StartCore(&core, EncodeSetupRequest("MIT-MAGIC-COOKIE-1", std::string(16, 'c')));
    // The setup's reply as its header sizes it, in steps; the rest after it.
    size_t setupLeft = std::min(DecodeSetupReplySize(stream), left);
    while (setupLeft > 0 && !core.lost) {
        size_t taken = std::min(step, setupLeft);
        TakeIn(&core, stream, taken);
        stream += taken;
        left -= taken;
        setupLeft -= taken;
    }
    X11Reply setup;
    if (core.lost || !TakeReply(&core, 0, &setup))
        return 0;
    X11Screen screen;
    DecodeSetup(setup.bytes, 0, 5, &screen);
    AcceptSetup(&core, kLargestRequest);
    for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME"})
        Queue(&core, EncodeInternAtom(name));
    Queue(&core, EncodeGetKeyboardMapping(8, 248));
    Queue(&core, EncodeMapWindow(1));
    Queue(&core, EncodeGetInputFocus());
    for (size_t round = 0; left > 0 && !core.lost; ++round) {
        size_t taken = std::min(step, left);
        TakeIn(&core, stream, taken);
        stream += taken;
        left -= taken;
        CheckBounds(core);
        TakeAll(&core);
        MarkWritten(&core, UnwrittenSize(core));
        // Now and then a burst of requests without a reply, as a paint
        // sends them, and one with a reply.
        if (round % 32 == 31) {
            for (int i = 0; i < 1024 && HasRoomForRequest(core); ++i)
                Queue(&core, EncodeFreeGC(2));
            Queue(&core, EncodeGetInputFocus());
        }
    }
    return 0;
}
