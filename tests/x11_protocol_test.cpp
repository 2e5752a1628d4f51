// The X backend's reading of a setup reply (which visual the window takes)
// and the requests whose layout the window's picture depends on.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "platform/x11/x11_protocol.h"

namespace {

// Builds X11 messages by hand as byte vectors and checks the protocol code in both directions. For
// the setup reply, Encode turns a Setup description into wire bytes, DecodeSetup reads them back,
// and a VisualCase says which visual should win or that the reply is refused. For requests, the
// functions under test produce the bytes and Read picks fields out at fixed offsets. The tests
// share constant tables and no mutable state, so their order does not matter.
typedef std::vector<unsigned char> Bytes;

const uint8_t kStaticGray = 0, kPseudoColor = 3;

// Appends the value's bytes in the host's own order with nothing between them, so the sequence of
// calls is the wire layout. The argument's type sets the width, which is why callers cast: an
// uncast 3 would go in as an int, not as two bytes.
template <typename T>
void Put(Bytes* bytes, T value)
{
    size_t at = bytes->size();
    bytes->resize(at + sizeof value);
    memcpy(bytes->data() + at, &value, sizeof value);
}

// Copies with memcpy because an offset into a byte vector need not be aligned for T. The caller
// keeps at + sizeof(T) within bytes; the tests assert a request's size before they read from it.
template <typename T>
T Read(const Bytes& bytes, size_t at)
{
    T value;
    memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

struct Visual {
    uint8_t depth;
    uint32_t id;
    uint8_t visualClass;
    uint32_t masks[3];
};

struct Format {
    uint8_t depth, bitsPerPixel, scanlinePad;
};

// A setup reply of one screen whose root has the visual rootVisual at
// rootDepth, each visual in a depth of its own.
struct Setup {
    std::vector<Format> formats;
    uint32_t rootVisual;
    uint8_t rootDepth;
    std::vector<Visual> visuals;
    // These defaults pass the decoder's limits, so a case spells them out just when it is about
    // them. 65535 units of four bytes are 262140 bytes.
    uint16_t largestRequestUnits = 65535;
    uint32_t idMask = 0x1FFFFF;
};

// The parts are 8 bytes of prefix, 32 of fixed fields, 4 of vendor, 8 per format, 40 for the
// screen and 32 per visual with its depth entry. Four formats and two visuals give 8 + 32 + 4 + 32
// + 40 + 64 = 180 bytes.
Bytes Encode(const Setup& setup)
{
    Bytes bytes = {1, 0};
    for (uint16_t field : {(uint16_t)11, (uint16_t)0, (uint16_t)0})
        Put(&bytes, field);
    for (uint32_t field : {(uint32_t)0, (uint32_t)0x400000, setup.idMask, (uint32_t)0})
        Put(&bytes, field);
    Put(&bytes, (uint16_t)3);
    Put(&bytes, setup.largestRequestUnits);
    for (uint8_t field : {(uint8_t)1, (uint8_t)setup.formats.size(), (uint8_t)0, (uint8_t)0, (uint8_t)32,
                          (uint8_t)32, (uint8_t)8, (uint8_t)255})
        Put(&bytes, field);
    Put(&bytes, (uint32_t)0);
    // The vendor's length was given above as 3; the fourth byte pads it to a multiple of four,
    // where the formats have to start.
    bytes.insert(bytes.end(), {'v', 'n', 'd', 0});
    for (const Format& format : setup.formats)
        bytes.insert(bytes.end(), {format.depth, format.bitsPerPixel, format.scanlinePad, 0, 0, 0, 0, 0});
    for (uint32_t field : {(uint32_t)0x100, (uint32_t)0x20, (uint32_t)0, (uint32_t)0, (uint32_t)0})
        Put(&bytes, field);
    for (int i = 0; i < 6; ++i)
        Put(&bytes, (uint16_t)1);
    Put(&bytes, setup.rootVisual);
    bytes.insert(bytes.end(), {0, 0, setup.rootDepth, (uint8_t)setup.visuals.size()});
    for (const Visual& visual : setup.visuals) {
        bytes.insert(bytes.end(), {visual.depth, 0, 1, 0, 0, 0, 0, 0});
        Put(&bytes, visual.id);
        bytes.insert(bytes.end(), {visual.visualClass, 8, 0, 1});
        for (uint32_t field : {visual.masks[0], visual.masks[1], visual.masks[2], (uint32_t)0})
            Put(&bytes, field);
    }
    // The length counts four-byte units after the first 8 bytes, so it is known only now and
    // overwrites the zero put at bytes 6 and 7. A reply of 180 bytes has 172 / 4 = 43 units.
    uint16_t units = (uint16_t)((bytes.size() - 8) / 4);
    memcpy(&bytes[6], &units, 2);
    return bytes;
}

const Visual kTrue24 = {24, 0x21, kX11TrueColor, {0xFF0000, 0xFF00, 0xFF}};
const Visual kTrue16 = {16, 0x22, kX11TrueColor, {0xF800, 0x7E0, 0x1F}};
const Visual kTrue8 = {8, 0x23, kX11TrueColor, {0xE0, 0x1C, 0x3}};
const Visual kPseudo8 = {8, 0x24, kPseudoColor, {0, 0, 0}};
const Visual kGray8 = {8, 0x25, kStaticGray, {0, 0, 0}};
const std::vector<Format> kFormats = {{1, 1, 32}, {8, 8, 8}, {16, 16, 16}, {24, 24, 8}};

struct VisualCase {
    const char* what;
    Setup setup;
    bool usable;
    uint32_t visual;
    bool ownColormap;
    uint8_t depth, bitsPerPixel, scanlinePad;
};

// A TrueColor root is taken as it is, even when a deeper visual is listed. Under another root the
// deepest TrueColor visual with a usable format wins and needs a colormap of its own. A TrueColor
// root that has no usable format fails the whole reply: the case with 40 bits per pixel is refused
// although kTrue8 has a format. The last case's mask has two bits set, which leaves four ids.
const VisualCase kVisualCases[] = {
    {"a TrueColor root", {kFormats, 0x21, 24, {kTrue16, kTrue24}}, true, 0x21, false, 24, 24, 8},
    {"a TrueColor root not the deepest", {kFormats, 0x22, 16, {kTrue24, kTrue16}}, true, 0x22, false, 16, 16, 16},
    {"a PseudoColor root, the deepest TrueColor other",
     {kFormats, 0x24, 8, {kPseudo8, kTrue8, kTrue24, kTrue16}}, true, 0x21, true, 24, 24, 8},
    {"a PseudoColor root and 3-3-2 TrueColor", {kFormats, 0x24, 8, {kGray8, kPseudo8, kTrue8}}, true, 0x23, true, 8,
     8, 8},
    {"a TrueColor visual without a format passed over",
     {{{8, 8, 8}, {16, 16, 16}}, 0x24, 8, {kPseudo8, kTrue24, kTrue16}}, true, 0x22, true, 16, 16, 16},
    {"no TrueColor visual", {kFormats, 0x24, 8, {kPseudo8, kGray8}}, false, 0, false, 0, 0, 0},
    {"a TrueColor root without a format it can be written in",
     {{{8, 8, 8}, {24, 40, 32}}, 0x21, 24, {kTrue24, kTrue8}}, false, 0, false, 0, 0, 0},
    {"a format of fewer bits than its depth", {{{24, 16, 32}}, 0x21, 24, {kTrue24}}, false, 0, false, 0, 0, 0},
    {"a longest request under 4096 units", {kFormats, 0x21, 24, {kTrue24}, 4095}, false, 0, false, 0, 0, 0},
    {"four ids", {kFormats, 0x21, 24, {kTrue24}, 65535, 0x3 << 4}, false, 0, false, 0, 0, 0},
};

TEST(Setup, TakesTheRootsTrueColorVisualElseTheDeepestListed)
{
    for (const VisualCase& c : kVisualCases) {
        X11Screen screen;
        ASSERT_EQ(DecodeSetup(Encode(c.setup), 0, 5, &screen), c.usable) << c.what;
        // A refused reply promises nothing about the screen, so its fields are not compared.
        if (!c.usable)
            continue;
        EXPECT_EQ(screen.visual, c.visual) << c.what;
        EXPECT_EQ(screen.ownColormap, c.ownColormap) << c.what;
        EXPECT_EQ(screen.depth, c.depth) << c.what;
        EXPECT_EQ(screen.bitsPerPixel, c.bitsPerPixel) << c.what;
        EXPECT_EQ(screen.scanlinePad, c.scanlinePad) << c.what;
        EXPECT_EQ(screen.root, 0x100u) << c.what;
        EXPECT_EQ(screen.largestRequest, c.setup.largestRequestUnits * 4u) << c.what;
    }
}

TEST(Setup, RefusesAReplyCutShortAnywhere)
{
    Bytes whole = Encode({kFormats, 0x24, 8, {kPseudo8, kTrue24}});
    X11Screen screen;
    // The uncut reply has to decode first, or the refusals below would prove nothing about the
    // cut.
    ASSERT_TRUE(DecodeSetup(whole, 0, 5, &screen));
    // The reply describes one screen, so index 0 exists and index 1 does not.
    EXPECT_FALSE(DecodeSetup(whole, 1, 5, &screen));
    for (size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(DecodeSetup(Bytes(whole.begin(), whole.begin() + size), 0, 5, &screen)) << size;
}

// A band's pixels follow the request's 24 bytes as they are, whatever their
// count; only the request's end is padded.
TEST(Requests, PutImageCarriesThePixelsRightAfterItsHeader)
{
    // Sizes 1 to 4 cover each remainder of the padding: one pixel byte gives (24 + 1 + 3) / 4 * 4
    // = 28. The size 98301 does not fit in 16 bits and also needs three bytes of padding, for
    // 98328 in all.
    for (size_t size : {1, 2, 3, 4, 5, 98301}) {
        Bytes pixels(size);
        for (size_t i = 0; i < size; ++i)
            pixels[i] = (unsigned char)(i * 7 + 1);
        X11Request request = EncodePutImage({9, 10, 3, 1, 4, 5, 24}, pixels.data(), pixels.size());
        ASSERT_EQ(request.bytes.size(), (kX11PutImageHeaderSize + size + 3) / 4 * 4) << size;
        EXPECT_EQ(Bytes(request.bytes.begin() + kX11PutImageHeaderSize,
                        request.bytes.begin() + kX11PutImageHeaderSize + size),
                  pixels)
            << size;
        EXPECT_EQ(Read<uint32_t>(request.bytes, 4), 9u);
        EXPECT_EQ(Read<uint16_t>(request.bytes, 16), 4u);
        EXPECT_EQ(request.bytes[21], 24);
        EXPECT_FALSE(request.hasReply);
    }
}

// The values in the order of their bits: background pixmap, border pixel,
// events, colormap, cursor; a window of the parent's visual sets neither
// border nor colormap.
TEST(Requests, CreateWindowSetsAColormapAndBorderForAVisualOfItsOwn)
{
    // The seventh value, 7, is the colormap. With it five values follow the 32 fixed bytes, one
    // for each bit set in the mask at offset 28.
    X11Request own = EncodeCreateWindow({1, 2, 30, 40, 24, 0x21, 7, 0x8001, 9});
    ASSERT_EQ(own.bytes.size(), 32u + 5 * 4);
    EXPECT_EQ(own.bytes[1], 24);
    EXPECT_EQ(Read<uint32_t>(own.bytes, 24), 0x21u);
    EXPECT_EQ(Read<uint32_t>(own.bytes, 28), (1u << 0) | (1u << 3) | (1u << 11) | (1u << 13) | (1u << 14));
    EXPECT_EQ(Read<uint32_t>(own.bytes, 32), 0u);
    EXPECT_EQ(Read<uint32_t>(own.bytes, 36), 0u);
    EXPECT_EQ(Read<uint32_t>(own.bytes, 40), 0x8001u);
    EXPECT_EQ(Read<uint32_t>(own.bytes, 44), 7u);
    EXPECT_EQ(Read<uint32_t>(own.bytes, 48), 9u);
    // A colormap of 0 stands for the parent's visual. Border and colormap then drop out and the
    // later values move up, so the cursor is at 40 instead of 48.
    X11Request parents = EncodeCreateWindow({1, 2, 30, 40, 24, 0x21, 0, 0x8001, 9});
    ASSERT_EQ(parents.bytes.size(), 32u + 3 * 4);
    EXPECT_EQ(Read<uint32_t>(parents.bytes, 28), (1u << 0) | (1u << 11) | (1u << 14));
    EXPECT_EQ(Read<uint32_t>(parents.bytes, 40), 9u);
}

TEST(Requests, KeyboardMappingFindsTheKeysOfASymbol)
{
    X11Request request = EncodeGetKeyboardMapping(8, 248);
    // The reply gives its symbols per key in one byte, so room is reckoned for the most it can
    // say: 248 * 255 = 63240 units.
    EXPECT_EQ(request.replyUnits, 248u * 255);
    // Three keys from 8 of two symbols each; F4 first on key 9 only.
    Bytes reply(32 + 3 * 2 * 4, 0);
    // Two symbols per key make 8 bytes a key after the 32-byte header: key 8 starts at 32, key 9
    // at 40, key 10 at 48. F4 is thus key 8's second symbol and key 9's first, and a key counts by
    // its first symbol alone.
    reply[1] = 2;
    for (auto [at, symbol] : {std::pair<size_t, uint32_t>{32 + 4, kX11F4Keysym}, {32 + 8, kX11F4Keysym},
                              {32 + 20, 0x61}})
        memcpy(&reply[at], &symbol, 4);
    std::bitset<256> keys = DecodeKeysWithSymbol(reply, 8, kX11F4Keysym);
    EXPECT_EQ(keys.count(), 1u);
    EXPECT_TRUE(keys.test(9));
}

}  // namespace
