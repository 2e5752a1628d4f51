// PLATFORM: everything but Windows.
// SIDE: the X11 backend, internal to platform/x11/.
// The X11 core protocol as the backend speaks it, in this processor's byte
// order (the setup asks for it): every request it sends, encoded beside its
// reply's decoder where it has one; the headers of the packets the server
// sends and the events the backend reads, decoded; every code and constant
// it uses. The one place that knows where a field lies in a packet.
// LIMITATIONS: the requests and events the backend uses, no extension; no
// BIG-REQUESTS, so a request's length is at most 65,535 units of 4 bytes.
// DEPENDENCIES: the C++ standard library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <bitset>
#include <string>
#include <vector>

// An event or an error as the server sent it; the backend uses none longer.
typedef std::array<unsigned char, 32> X11Packet;
static const size_t kX11PacketSize = 32;
// The setup's reply: its status, then its length in 4-byte units past its
// first 8 bytes.
static const size_t kX11SetupHeaderSize = 8;

// The codes of the server's packets: an error, a reply, the events. A sent
// event (SendEvent's, such as the window manager's ClientMessage) has the
// top bit set.
static const uint8_t kX11Error = 0, kX11Reply = 1, kX11KeyPress = 2, kX11KeymapNotify = 11, kX11Expose = 12,
                     kX11DestroyNotify = 17, kX11ClientMessage = 33, kX11MappingNotify = 34,
                     kX11GenericEvent = 35;
static const uint8_t kX11SentEvent = 0x80;
// MappingNotify's request for a change of the keyboard's symbols.
static const uint8_t kX11MappingKeyboard = 1;

// Predefined atoms.
static const uint32_t kX11AtomAtom = 4, kX11AtomString = 31, kX11AtomWmName = 39, kX11AtomWmNormalHints = 40,
                      kX11AtomWmSizeHints = 41, kX11AtomWmClass = 67;
// Event masks and the one modifier the backend reads.
static const uint32_t kX11KeyPressMask = 1 << 0, kX11ExposureMask = 1 << 15, kX11StructureNotifyMask = 1 << 17;
static const uint16_t kX11AltMask = 1 << 3;
static const uint32_t kX11F4Keysym = 0xFFC1;
// The visual class that pixels are written in as they are.
static const uint8_t kX11TrueColor = 4;

// A packet's header as the reader needs it to frame the packet: its code,
// the low 16 bits of the sequence number of the last request the server had
// read, and, for a reply or a GenericEvent, its length past 32 bytes.
struct X11PacketHeader {
    uint8_t code;
    uint16_t sequence;
    uint32_t extraUnits;
};
X11PacketHeader DecodePacketHeader(const unsigned char* header);
// The setup reply's whole size, from its first 8 bytes.
size_t DecodeSetupReplySize(const unsigned char* header);

// A request with its bytes (its length field left for the connection to
// fill in) and, when it has a reply, the longest one it may legally have
// in 4-byte units past the first 32 bytes.
struct X11Request {
    std::vector<unsigned char> bytes;
    bool hasReply;
    uint32_t replyUnits;
};

// The setup request: this processor's byte order, protocol 11.0, and the
// authorization's method and data (both empty for none).
std::vector<unsigned char> EncodeSetupRequest(const std::string& method, const std::string& data);

// What the backend draws with, from a successful setup reply: the screen's
// root, the visual the window takes (the root's when it is TrueColor, else
// the deepest TrueColor visual the screen lists, which needs a colormap of
// its own) with its depth, pixmap format and masks; the image byte order,
// the keycodes, the longest request in bytes and the ids.
struct X11Screen {
    uint32_t root, visual;
    bool ownColormap;
    uint8_t depth, bitsPerPixel, scanlinePad;
    bool lsbFirst;
    uint32_t masks[3];
    uint8_t firstKey, lastKey;
    size_t largestRequest;
    uint32_t idBase, idMask;
};
// False for a refusal, a reply whose lists run past its end, a screen that
// is not there, a TrueColor root or else every TrueColor visual without a
// pixmap format of 8, 16, 24 or 32 bits per pixel, a longest request below
// the 4096 units every server takes, or too few ids for idsNeeded.
bool DecodeSetup(const std::vector<unsigned char>& reply, int screenNumber, uint32_t idsNeeded, X11Screen* screen);

X11Request EncodeInternAtom(const char* name);
uint32_t DecodeInternAtom(const std::vector<unsigned char>& reply);
// Every symbol of the keys from first on, count of them.
X11Request EncodeGetKeyboardMapping(uint8_t first, uint8_t count);
// The keys whose first symbol is the one given.
std::bitset<256> DecodeKeysWithSymbol(const std::vector<unsigned char>& reply, uint8_t first, uint32_t symbol);
// The request whose reply makes a round trip.
X11Request EncodeGetInputFocus();

X11Request EncodeOpenFont(uint32_t font, const char* name);
X11Request EncodeCloseFont(uint32_t font);
// A glyph of the font and the next glyph as its mask, black on white.
X11Request EncodeCreateGlyphCursor(uint32_t cursor, uint32_t font, uint16_t glyph);
// A colormap for the visual, its cells allocated by the visual (TrueColor).
X11Request EncodeCreateColormap(uint32_t colormap, uint32_t root, uint32_t visual);
X11Request EncodeFreeColormap(uint32_t colormap);

// A top-level input-output window without a background (nothing erased
// before a paint), border 0. A colormap of 0 keeps the parent's, visual and
// depth included; any other also sets a border pixel of 0, which a visual
// other than the parent's needs.
struct X11WindowShape {
    uint32_t window, parent;
    uint16_t width, height;
    uint8_t depth;
    uint32_t visual, colormap, eventMask, cursor;
};
X11Request EncodeCreateWindow(const X11WindowShape& shape);
X11Request EncodeMapWindow(uint32_t window);
X11Request EncodeDestroyWindow(uint32_t window);
// Replaces the property with count items of format (8, 16 or 32) bits.
X11Request EncodeChangeProperty(uint32_t window, uint32_t property, uint32_t type, uint8_t format, uint32_t count,
                                const void* data);
X11Request EncodeCreateGC(uint32_t gc, uint32_t drawable);
X11Request EncodeFreeGC(uint32_t gc);
// Pixels as they lie in memory (ZPixmap), rows padded to the scanline pad.
struct X11ImagePlace {
    uint32_t drawable, gc;
    uint16_t width, height;
    int16_t left, top;
    uint8_t depth;
};
// The request's size before its pixels.
static const size_t kX11PutImageHeaderSize = 24;
X11Request EncodePutImage(const X11ImagePlace& place, const unsigned char* pixels, size_t size);

// The fields of an event or an error that the backend reads.
struct X11Event {
    // The code without the sent bit.
    uint8_t code;
    // Expose's, ClientMessage's and KeyPress's window, the window
    // DestroyNotify tells of, the resource an error names.
    uint32_t window;
    // KeyPress: the key and the modifiers.
    uint8_t key;
    uint16_t modifiers;
    // ClientMessage: its format, type and first 32-bit datum.
    uint8_t format;
    uint32_t messageType, firstDatum;
    // MappingNotify: what was changed.
    uint8_t mappingRequest;
};
X11Event DecodeEvent(const X11Packet& packet);
