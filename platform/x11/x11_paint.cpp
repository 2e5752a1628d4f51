// PLATFORM: everything but Windows.
// Painting the window: BeginPaint and EndPaint around one SetDIBitsToDevice,
// which takes the paint on and returns; the device-independent bitmap is
// then converted to the visual's pixels a band at a time, a band of 64 KiB
// at most and no longer than the server's longest request, each made once
// the link has taken the one before it, between the message loop's rounds,
// so that a slow display never holds the run.
// LIMITATIONS: the whole client area is always the region to paint, and
// nothing erases it. SetDIBitsToDevice draws only bottom-up 32-bit bitmaps
// with an info header of 40 bytes or more, uncompressed or BI_BITFIELDS (the
// masks after a 40-byte header or inside a larger one), whole, at the top
// left: the program always hands over the whole bitmap at 0, 0 with
// DIB_RGB_COLORS, so the other arguments are not read. The bits are read
// while the paint goes on, so they must stay as they are until the window
// goes. A paint asked for while one goes on is made once that one is done.
// Anything else gives 0, and a paint the display does not take loses it. An
// alpha mask is ignored, as the system ignores it here, and a colour mask
// whose set bits are not one run counts only its lowest run. Each channel
// is scaled to the visual's mask, however narrow.
// DEPENDENCIES: the display (x11_window.cpp), the requests (x11_protocol.cpp),
// the link (x11_transport.cpp).
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "platform/x11/x11_display.h"

static const DWORD kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
static const size_t kBandBytes = 64 * 1024;

// Where one colour channel lies in a pixel of the bitmap.
struct ColourField {
    int shift;
    int length;
};

// The paint under way: the bitmap's rows, the visual's value for each
// channel's levels, the bands' layout and the next band's place.
struct Paint {
    bool active, again;
    HWND window;
    const BYTE* topRow;
    ptrdiff_t step;
    int width, height;
    ColourField fields[3];
    uint32_t levels[3][256];
    int bandWidth, bandRows;
    int top, left;
    // The last band queued, taken back if it has not gone out when the
    // paint is given up.
    uint64_t lastBand;
};

static Paint s_paint;

HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    window->needsPaint = false;
    // The class has no brush, so the background is left for the painter.
    *paint = PAINTSTRUCT{&window->dc, TRUE, RECT{0, 0, window->dc.width, window->dc.height}, FALSE, FALSE, {}};
    return paint->hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT*)
{
    return TRUE;
}

// A colour mask counts only its lowest run of set bits.
static ColourField FindColourField(DWORD mask)
{
    if (mask == 0)
        return ColourField{0, 0};
    int shift = __builtin_ctz(mask);
    DWORD run = mask >> shift;
    return ColourField{shift, ~run == 0 ? 32 : __builtin_ctz(~run)};
}

// A channel's field taken out of a pixel and scaled to 8 bits as the system
// scales it: a wider field keeps its top 8 bits; a narrower one moves to the
// top and repeats its bits once below it, so that a full field of 4 bits or
// more gives 255 (and one bit 192).
static unsigned int ScaleFieldTo8Bits(DWORD pixel, ColourField field)
{
    if (field.length == 0)
        return 0;
    DWORD value = pixel >> field.shift;
    if (field.length >= 8)
        return (value >> (field.length - 8)) & 0xFF;
    value = (value & ((1u << field.length) - 1)) << (8 - field.length);
    return value | value >> field.length;
}

// The bytes of a row of columns pixels, padded to the scanline pad.
static size_t LineBytes(const X11Screen& screen, int columns)
{
    size_t padBytes = screen.scanlinePad / 8;
    return ((size_t)columns * (screen.bitsPerPixel / 8) + padBytes - 1) / padBytes * padBytes;
}

// The next band, converted into a buffer of its own, rows one line apart,
// and queued.
static bool SendBand(Paint* p)
{
    X11Display& x = TheDisplay();
    const X11Screen& screen = x.screen;
    int rows = std::min(p->bandRows, p->height - p->top);
    int columns = std::min(p->bandWidth, p->width - p->left);
    size_t pixelBytes = screen.bitsPerPixel / 8;
    size_t line = LineBytes(screen, columns);
    std::vector<unsigned char> band(line * rows);
    for (int row = 0; row < rows; ++row) {
        const BYTE* source = p->topRow + (p->top + row) * p->step + (size_t)p->left * 4;
        unsigned char* target = band.data() + row * line;
        for (int column = 0; column < columns; ++column) {
            DWORD pixel;
            memcpy(&pixel, source + (size_t)column * 4, sizeof pixel);
            uint32_t value = p->levels[0][ScaleFieldTo8Bits(pixel, p->fields[0])] |
                             p->levels[1][ScaleFieldTo8Bits(pixel, p->fields[1])] |
                             p->levels[2][ScaleFieldTo8Bits(pixel, p->fields[2])];
            for (size_t byte = 0; byte < pixelBytes; ++byte)
                *target++ = (unsigned char)(value >> 8 * (screen.lsbFirst ? byte : pixelBytes - 1 - byte));
        }
    }
    X11ImagePlace place = {p->window->xWindow, p->window->dc.gc, (uint16_t)columns, (uint16_t)rows,
                           (int16_t)p->left, (int16_t)p->top, screen.depth};
    if (!Send(&x.link, EncodePutImage(place, band.data(), band.size()), &p->lastBand))
        return false;
    p->left += columns;
    if (p->left >= p->width) {
        p->left = 0;
        p->top += rows;
    }
    return true;
}

void ContinuePaint()
{
    Paint* p = &s_paint;
    X11Link* link = &TheDisplay().link;
    // One band ahead of the socket, never more.
    while (p->active && UnwrittenSize(link->core) < kBandBytes && HasRoomForRequest(link->core)) {
        if (!SendBand(p)) {
            p->active = false;
            return;
        }
        if (p->top >= p->height) {
            p->active = p->again;
            p->again = false;
            p->top = 0;
        }
    }
}

void AbandonPaint()
{
    Paint* p = &s_paint;
    if (p->active)
        WithdrawRequest(&TheDisplay().link.core, p->lastBand);
    p->active = false;
    p->again = false;
}

int WINAPI SetDIBitsToDevice(HDC dc, int, int, DWORD, DWORD, int, int, UINT, UINT, const void* bits,
                             const BITMAPINFO* info, UINT)
{
    const BITMAPINFOHEADER& header = info->bmiHeader;
    X11Display& x = TheDisplay();
    const X11Screen& screen = x.screen;
    if (header.biSize < kInfoHeaderSize || header.biBitCount != 32 ||
        (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) || x.window == nullptr ||
        dc != &x.window->dc || x.link.core.lost)
        return 0;
    Paint* p = &s_paint;
    if (p->active) {
        p->again = true;
        return header.biHeight;
    }

    // A BI_BITFIELDS bitmap's masks follow the 40 bytes of the basic header,
    // after it or inside a larger one.
    DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    if (header.biCompression == BI_BITFIELDS)
        memcpy(masks, (const BYTE*)info + kInfoHeaderSize, sizeof masks);
    // The visual's pixel value for each 8-bit level of each channel, scaled
    // to the width of its mask, so that a pixel costs three look-ups rather
    // than three scalings.
    for (int channel = 0; channel < 3; ++channel) {
        p->fields[channel] = FindColourField(masks[channel]);
        uint32_t mask = screen.masks[channel];
        int shift = mask != 0 ? __builtin_ctz(mask) : 0;
        for (unsigned int level = 0; level < 256; ++level)
            p->levels[channel][level] = (uint32_t)(((uint64_t)level * (mask >> shift) + 127) / 255) << shift;
    }

    // The rows are stored bottom-up; what does not fit the window is left
    // out here, as the server would drop it, which keeps every row within a
    // band. A row wider than a band goes in parts of it.
    p->window = x.window;
    p->step = -(ptrdiff_t)header.biWidth * 4;
    p->topRow = (const BYTE*)bits - (header.biHeight - 1) * p->step;
    p->width = std::min<int>(header.biWidth, dc->width);
    p->height = std::min<int>(header.biHeight, dc->height);
    size_t pixelBytes = screen.bitsPerPixel / 8;
    size_t padBytes = screen.scanlinePad / 8;
    size_t bandBytes = std::min(kBandBytes, screen.largestRequest - kX11PutImageHeaderSize);
    p->bandWidth = std::min(p->width, (int)(bandBytes / pixelBytes / padBytes * padBytes));
    p->bandRows = std::min(p->height, (int)(bandBytes / LineBytes(screen, p->bandWidth)));
    p->top = p->left = 0;
    p->active = p->width > 0 && p->height > 0;
    ContinuePaint();
    return x.link.core.lost ? 0 : header.biHeight;
}
