// PLATFORM: everything but Windows.
// The requests laid out field by field, each in the order the protocol
// gives; the replies, events and the setup read the same way, each field
// copied out at its place, never cast in place.
// LIMITATIONS: see x11_protocol.h. A setup reply is read for one screen.
// DEPENDENCIES: the C++ standard library.
#include "platform/x11/x11_protocol.h"

#include <string.h>

// The request codes.
static const uint8_t kCreateWindow = 1, kDestroyWindow = 4, kMapWindow = 8, kInternAtom = 16, kChangeProperty = 18,
                     kGetInputFocus = 43, kOpenFont = 45, kCloseFont = 46, kCreateGC = 55, kFreeGC = 60,
                     kPutImage = 72, kCreateColormap = 78, kFreeColormap = 79, kCreateGlyphCursor = 94,
                     kGetKeyboardMapping = 101;
// PutImage's format for pixels as they lie in memory; CreateWindow's class;
// CreateColormap's "allocate none" (a TrueColor visual's cells are fixed).
static const uint8_t kZPixmap = 2, kAllocNone = 0;
static const uint16_t kInputOutput = 1;
// CreateWindow's values, in the order of their bits: no background pixmap,
// the border pixel, the events, the colormap, the cursor.
static const uint32_t kBackPixmapValue = 1 << 0, kBorderPixelValue = 1 << 3, kEventMaskValue = 1 << 11,
                      kColormapValue = 1 << 13, kCursorValue = 1 << 14;
// The longest request every server must take, in 4-byte units.
static const uint16_t kLeastRequestUnits = 4096;
// The longest reply GetKeyboardMapping may have per key: 255 symbols.
static const uint32_t kMostSymbolsPerKey = 255;

template <typename T>
static T Read(const unsigned char* at)
{
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

template <typename T>
static void Put(std::vector<unsigned char>* bytes, T value)
{
    size_t at = bytes->size();
    bytes->resize(at + sizeof value);
    memcpy(bytes->data() + at, &value, sizeof value);
}

static void PutBytes(std::vector<unsigned char>* bytes, const void* data, size_t size)
{
    const unsigned char* from = (const unsigned char*)data;
    bytes->insert(bytes->end(), from, from + size);
}

// The opcode, the byte after it and room for the length.
static X11Request Begin(uint8_t opcode, uint8_t detail)
{
    return X11Request{{opcode, detail, 0, 0}, false, 0};
}

// Pads the request to its 4-byte units.
static X11Request& Finish(X11Request& request)
{
    request.bytes.resize((request.bytes.size() + 3) & ~(size_t)3);
    return request;
}

static X11Request WithReply(X11Request request, uint32_t units)
{
    request.hasReply = true;
    request.replyUnits = units;
    return request;
}

static X11Request OnlyResource(uint8_t opcode, uint32_t resource)
{
    X11Request request = Begin(opcode, 0);
    Put(&request.bytes, resource);
    return request;
}

X11PacketHeader DecodePacketHeader(const unsigned char* header)
{
    uint8_t code = header[0];
    bool longer = code == kX11Reply || (code & ~kX11SentEvent) == kX11GenericEvent;
    return X11PacketHeader{code, Read<uint16_t>(header + 2), longer ? Read<uint32_t>(header + 4) : 0};
}

size_t DecodeSetupReplySize(const unsigned char* header)
{
    return kX11SetupHeaderSize + (size_t)Read<uint16_t>(header + 6) * 4;
}

std::vector<unsigned char> EncodeSetupRequest(const std::string& method, const std::string& data)
{
    std::vector<unsigned char> bytes = {'l', 0};
    for (uint16_t field : {(uint16_t)11, (uint16_t)0, (uint16_t)method.size(), (uint16_t)data.size(), (uint16_t)0})
        Put(&bytes, field);
    for (const std::string* part : {&method, &data}) {
        PutBytes(&bytes, part->data(), part->size());
        bytes.resize((bytes.size() + 3) & ~(size_t)3);
    }
    return bytes;
}

// The setup reply's records, as the protocol lays them out.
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

// The pixmap format the backend can write for a depth: 0 bits for none.
static SetupFormat FormatForDepth(const SetupFormat* formats, int count, uint8_t depth)
{
    SetupFormat found = {};
    for (int i = 0; i < count; ++i) {
        const SetupFormat& format = formats[i];
        int bits = format.bitsPerPixel, pad = format.scanlinePad;
        if (format.depth == depth && (bits == 8 || bits == 16 || bits == 24 || bits == 32) && bits >= depth &&
            (pad == 8 || pad == 16 || pad == 32))
            found = format;
    }
    return found;
}

bool DecodeSetup(const std::vector<unsigned char>& reply, int screenNumber, uint32_t idsNeeded, X11Screen* screen)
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
    SetupFixed setup;
    if (!take(&setup) || setup.status != 1 || setup.idMask == 0 || setup.largestRequestUnits < kLeastRequestUnits)
        return false;
    *screen = X11Screen{};
    screen->lsbFirst = setup.imageByteOrder == 0;
    screen->firstKey = setup.firstKey;
    screen->lastKey = setup.lastKey;
    screen->largestRequest = (size_t)setup.largestRequestUnits * 4;
    screen->idBase = setup.idBase;
    screen->idMask = setup.idMask;
    at += (setup.vendorLength + 3u) & ~3u;
    SetupFormat formats[256];
    for (int i = 0; i < setup.formats; ++i) {
        if (!take(&formats[i]))
            return false;
    }
    // The root's visual when it is TrueColor, else the deepest TrueColor one.
    bool rootIsTrueColor = false, rootTaken = false;
    for (int i = 0; i < setup.screens; ++i) {
        SetupScreen each;
        if (!take(&each))
            return false;
        for (int d = 0; d < each.depths; ++d) {
            SetupDepth depth;
            if (!take(&depth))
                return false;
            SetupFormat format = FormatForDepth(formats, setup.formats, depth.depth);
            for (int v = 0; v < depth.visuals; ++v) {
                SetupVisual visual;
                if (!take(&visual))
                    return false;
                bool isRoot = visual.id == each.visual && depth.depth == each.depth;
                bool trueColor = i == screenNumber && visual.visualClass == kX11TrueColor;
                rootIsTrueColor = rootIsTrueColor || (trueColor && isRoot);
                if (!trueColor || format.bitsPerPixel == 0 || rootTaken ||
                    (!isRoot && screen->depth >= depth.depth))
                    continue;
                rootTaken = isRoot;
                screen->root = each.root;
                screen->visual = visual.id;
                screen->ownColormap = !isRoot;
                screen->depth = depth.depth;
                screen->bitsPerPixel = format.bitsPerPixel;
                screen->scanlinePad = format.scanlinePad;
                memcpy(screen->masks, visual.masks, sizeof screen->masks);
            }
        }
    }
    // A TrueColor root the backend cannot write for is not passed over.
    if (rootIsTrueColor && !rootTaken)
        return false;
    uint32_t step = setup.idMask & -setup.idMask;
    return screen->bitsPerPixel != 0 && setup.idMask / step >= idsNeeded;
}

X11Request EncodeInternAtom(const char* name)
{
    // Never only if it exists: the atom is made when it is not.
    X11Request request = Begin(kInternAtom, 0);
    uint16_t length = (uint16_t)strlen(name);
    Put(&request.bytes, length);
    Put(&request.bytes, (uint16_t)0);
    PutBytes(&request.bytes, name, length);
    return WithReply(Finish(request), 0);
}

uint32_t DecodeInternAtom(const std::vector<unsigned char>& reply)
{
    return Read<uint32_t>(reply.data() + 8);
}

X11Request EncodeGetKeyboardMapping(uint8_t first, uint8_t count)
{
    X11Request request = Begin(kGetKeyboardMapping, 0);
    const unsigned char keys[4] = {first, count, 0, 0};
    PutBytes(&request.bytes, keys, sizeof keys);
    return WithReply(request, count * kMostSymbolsPerKey);
}

std::bitset<256> DecodeKeysWithSymbol(const std::vector<unsigned char>& reply, uint8_t first, uint32_t symbol)
{
    // The symbols per key at byte 1, the symbols from byte 32.
    std::bitset<256> keys;
    size_t perKey = reply[1];
    size_t symbols = (reply.size() - kX11PacketSize) / 4;
    for (size_t key = 0; perKey > 0 && key < symbols / perKey && first + key < 256; ++key) {
        if (Read<uint32_t>(reply.data() + kX11PacketSize + key * perKey * 4) == symbol)
            keys.set(first + key);
    }
    return keys;
}

X11Request EncodeGetInputFocus()
{
    return WithReply(Begin(kGetInputFocus, 0), 0);
}

X11Request EncodeOpenFont(uint32_t font, const char* name)
{
    X11Request request = Begin(kOpenFont, 0);
    uint16_t length = (uint16_t)strlen(name);
    Put(&request.bytes, font);
    Put(&request.bytes, length);
    Put(&request.bytes, (uint16_t)0);
    PutBytes(&request.bytes, name, length);
    return Finish(request);
}

X11Request EncodeCloseFont(uint32_t font)
{
    return OnlyResource(kCloseFont, font);
}

X11Request EncodeCreateGlyphCursor(uint32_t cursor, uint32_t font, uint16_t glyph)
{
    X11Request request = Begin(kCreateGlyphCursor, 0);
    for (uint32_t field : {cursor, font, font})
        Put(&request.bytes, field);
    // The glyph and its mask's, then the foreground's red, green and blue
    // and the background's, 16 bits each.
    for (uint16_t field : {glyph, (uint16_t)(glyph + 1), (uint16_t)0, (uint16_t)0, (uint16_t)0, (uint16_t)0xFFFF,
                           (uint16_t)0xFFFF, (uint16_t)0xFFFF})
        Put(&request.bytes, field);
    return request;
}

X11Request EncodeCreateColormap(uint32_t colormap, uint32_t root, uint32_t visual)
{
    X11Request request = Begin(kCreateColormap, kAllocNone);
    for (uint32_t field : {colormap, root, visual})
        Put(&request.bytes, field);
    return request;
}

X11Request EncodeFreeColormap(uint32_t colormap)
{
    return OnlyResource(kFreeColormap, colormap);
}

X11Request EncodeCreateWindow(const X11WindowShape& shape)
{
    X11Request request = Begin(kCreateWindow, shape.depth);
    Put(&request.bytes, shape.window);
    Put(&request.bytes, shape.parent);
    for (uint16_t field : {(uint16_t)0, (uint16_t)0, shape.width, shape.height, (uint16_t)0, kInputOutput})
        Put(&request.bytes, field);
    Put(&request.bytes, shape.visual);
    bool colormap = shape.colormap != 0;
    Put(&request.bytes, kBackPixmapValue | kEventMaskValue | kCursorValue |
                            (colormap ? kBorderPixelValue | kColormapValue : 0));
    // No background pixmap; then, for a colormap of its own, border pixel 0.
    Put(&request.bytes, (uint32_t)0);
    if (colormap)
        Put(&request.bytes, (uint32_t)0);
    Put(&request.bytes, shape.eventMask);
    if (colormap)
        Put(&request.bytes, shape.colormap);
    Put(&request.bytes, shape.cursor);
    return request;
}

X11Request EncodeMapWindow(uint32_t window)
{
    return OnlyResource(kMapWindow, window);
}

X11Request EncodeDestroyWindow(uint32_t window)
{
    return OnlyResource(kDestroyWindow, window);
}

X11Request EncodeChangeProperty(uint32_t window, uint32_t property, uint32_t type, uint8_t format, uint32_t count,
                                const void* data)
{
    X11Request request = Begin(kChangeProperty, 0);
    for (uint32_t field : {window, property, type, (uint32_t)format, count})
        Put(&request.bytes, field);
    PutBytes(&request.bytes, data, (size_t)count * format / 8);
    return Finish(request);
}

X11Request EncodeCreateGC(uint32_t gc, uint32_t drawable)
{
    X11Request request = Begin(kCreateGC, 0);
    for (uint32_t field : {gc, drawable, (uint32_t)0})
        Put(&request.bytes, field);
    return request;
}

X11Request EncodeFreeGC(uint32_t gc)
{
    return OnlyResource(kFreeGC, gc);
}

X11Request EncodePutImage(const X11ImagePlace& place, const unsigned char* pixels, size_t size)
{
    X11Request request = Begin(kPutImage, kZPixmap);
    request.bytes.reserve(kX11PutImageHeaderSize + size + 3);
    Put(&request.bytes, place.drawable);
    Put(&request.bytes, place.gc);
    Put(&request.bytes, place.width);
    Put(&request.bytes, place.height);
    Put(&request.bytes, place.left);
    Put(&request.bytes, place.top);
    // No left pad, then the depth.
    const unsigned char depth[4] = {0, place.depth, 0, 0};
    PutBytes(&request.bytes, depth, sizeof depth);
    PutBytes(&request.bytes, pixels, size);
    return Finish(request);
}

X11Event DecodeEvent(const X11Packet& packet)
{
    const unsigned char* p = packet.data();
    X11Event event = {};
    event.code = p[0] & ~kX11SentEvent;
    switch (event.code) {
    case kX11Error:
    case kX11Expose:
        event.window = Read<uint32_t>(p + 4);
        break;
    case kX11KeyPress:
        event.key = p[1];
        event.window = Read<uint32_t>(p + 12);
        event.modifiers = Read<uint16_t>(p + 28);
        break;
    case kX11DestroyNotify:
        event.window = Read<uint32_t>(p + 8);
        break;
    case kX11ClientMessage:
        event.format = p[1];
        event.window = Read<uint32_t>(p + 4);
        event.messageType = Read<uint32_t>(p + 8);
        event.firstDatum = Read<uint32_t>(p + 12);
        break;
    case kX11MappingNotify:
        event.mappingRequest = p[4];
        break;
    default:
        break;
    }
    return event;
}
