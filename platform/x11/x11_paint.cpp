// PLATFORM: everything but Windows.
// Painting the window: BeginPaint and EndPaint around one SetDIBitsToDevice,
// which converts a device-independent bitmap to the visual's pixels in bands
// of 64 KiB at most and no longer than the server's longest request, each
// written to the server before the next is made.
// LIMITATIONS: the whole client area is always the region to paint, and
// nothing erases it. SetDIBitsToDevice draws only bottom-up 32-bit bitmaps
// with an info header of 40 bytes or more, uncompressed or BI_BITFIELDS (the
// masks after a 40-byte header or inside a larger one), on TrueColor
// visuals, whole, at the top left: the program always hands over the whole
// bitmap at 0, 0 with DIB_RGB_COLORS, so the other arguments are not read.
// Anything else, or a paint the display does not take whole, gives 0. An
// alpha mask is ignored, as the system ignores it here, and a colour mask
// whose set bits are not one run counts only its lowest run.
// DEPENDENCIES: the connection (x11_connection.cpp), the window (x11_window.cpp).
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "platform/x11/x11_display.h"

static const DWORD kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
static const size_t kBandBytes = 64 * 1024;
// PutImage's request and its header's size, its format for pixels as they
// lie in memory, and the visual class that paints take.
static const uint8_t kPutImage = 72, kZPixmap = 2, kTrueColor = 4;
static const size_t kPutImageHeader = 24;
// Requests written between two round trips, well within the 65,536 that
// 16-bit sequence numbers tell apart.
static const uint64_t kRequestsBetweenRoundTrips = 32768;

// Where one colour channel lies in a pixel of the bitmap.
struct ColourField {
    int shift;
    int length;
};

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

int WINAPI SetDIBitsToDevice(HDC dc, int, int, DWORD, DWORD, int, int, UINT, UINT, const void* bits,
                             const BITMAPINFO* info, UINT)
{
    const BITMAPINFOHEADER& header = info->bmiHeader;
    X11Display& x = TheDisplay();
    X11Connection* c = &x.connection;
    const X11Screen& screen = c->screen;
    if (header.biSize < kInfoHeaderSize || header.biBitCount != 32 ||
        (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) ||
        screen.visualClass != kTrueColor || x.window == nullptr || dc != &x.window->dc || c->lost)
        return 0;

    // A BI_BITFIELDS bitmap's masks follow the 40 bytes of the basic header,
    // after it or inside a larger one.
    DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    if (header.biCompression == BI_BITFIELDS)
        memcpy(masks, (const BYTE*)info + kInfoHeaderSize, sizeof masks);
    // The visual's pixel value for each 8-bit level of each channel, scaled
    // to the width of its mask, so that a pixel costs three look-ups rather
    // than three scalings.
    ColourField fields[3];
    uint32_t levels[3][256];
    for (int channel = 0; channel < 3; ++channel) {
        fields[channel] = FindColourField(masks[channel]);
        uint32_t mask = screen.masks[channel];
        int shift = mask != 0 ? __builtin_ctz(mask) : 0;
        for (unsigned int level = 0; level < 256; ++level)
            levels[channel][level] = (uint32_t)(((uint64_t)level * (mask >> shift) + 127) / 255) << shift;
    }

    // The rows are stored bottom-up; what does not fit the window is left
    // out here, as the server would drop it, which keeps every row within a
    // band.
    ptrdiff_t step = -(ptrdiff_t)header.biWidth * 4;
    const BYTE* topRow = (const BYTE*)bits - (header.biHeight - 1) * step;
    int width = std::min<int>(header.biWidth, dc->width);
    int height = std::min<int>(header.biHeight, dc->height);

    // Bands of rows, or of a part of each row when a row is wider than a
    // band, each converted to the visual's pixels in the request that
    // carries it and written before the next is made; a lost connection
    // ends the paint.
    size_t pixelBytes = screen.bitsPerPixel / 8;
    size_t padBytes = screen.scanlinePad / 8;
    size_t bandBytes = std::min(kBandBytes, screen.largestRequest - kPutImageHeader);
    int bandWidth = std::min(width, (int)(bandBytes / pixelBytes / padBytes * padBytes));
    size_t lineBytes = ((size_t)bandWidth * pixelBytes + padBytes - 1) / padBytes * padBytes;
    int bandRows = std::min(height, (int)(bandBytes / lineBytes));
    for (int top = 0; top < height; top += bandRows) {
        int rows = std::min(bandRows, height - top);
        for (int left = 0; left < width; left += bandWidth) {
            int columns = std::min(bandWidth, width - left);
            size_t line = ((size_t)columns * pixelBytes + padBytes - 1) / padBytes * padBytes;
            // The drawable and context, the size, the place, no left pad and the depth.
            uint32_t request[5] = {x.window->xWindow, dc->gc, (uint32_t)columns | (uint32_t)rows << 16,
                                   (uint32_t)left | (uint32_t)top << 16, (uint32_t)screen.depth << 8};
            QueueRequest(c, kPutImage, kZPixmap, request, sizeof request, nullptr, line * rows, kNoReply);
            unsigned char* band = c->output.data() + c->output.size() - line * rows;
            for (int row = 0; row < rows; ++row) {
                const BYTE* source = topRow + (top + row) * step + (size_t)left * 4;
                unsigned char* target = band + row * line;
                for (int column = 0; column < columns; ++column) {
                    DWORD pixel;
                    memcpy(&pixel, source + (size_t)column * 4, sizeof pixel);
                    uint32_t value = levels[0][ScaleFieldTo8Bits(pixel, fields[0])] |
                                     levels[1][ScaleFieldTo8Bits(pixel, fields[1])] |
                                     levels[2][ScaleFieldTo8Bits(pixel, fields[2])];
                    for (size_t byte = 0; byte < pixelBytes; ++byte)
                        *target++ = (unsigned char)(value >> 8 * (screen.lsbFirst ? byte : pixelBytes - 1 - byte));
                }
            }
            bool far = c->lastRequest - c->lastAnswered >= kRequestsBetweenRoundTrips;
            if (!(far ? RoundTrip(c, DeadlineFromNow()) : WriteAllWithin(c, DeadlineFromNow())))
                return 0;
        }
    }
    return header.biHeight;
}
