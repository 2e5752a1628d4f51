// PLATFORM: everything but Windows.
// Painting a window: BeginPaint and EndPaint around one SetDIBitsToDevice
// that puts a device-independent bitmap on the X window with XPutImage.
// LIMITATIONS: the whole client area is always the region to paint, and
// nothing erases it. SetDIBitsToDevice takes only bottom-up 32-bit bitmaps
// with an info header of 40 bytes or more, either uncompressed (blue, green,
// red, unused bytes) or with colour masks (BI_BITFIELDS: the red, green and
// blue masks after a 40-byte header or inside a larger one), and draws them
// only on TrueColor visuals, whole, at the top left of the window: the
// position, size, scan-line and colour-use arguments are not read, as the
// program always hands over the whole bitmap at 0, 0 with DIB_RGB_COLORS.
// Any other bit count or compression (run-length, JPEG, PNG, alpha
// bitfields), and an info header under 40 bytes (the 12-byte core one among
// them), draws nothing and gives 0. An alpha mask is ignored, as the system
// ignores it for this call, and a colour mask whose set bits are not one run
// counts only its lowest run.
// DEPENDENCIES: Xlib through xlib_functions.h; the window records of
// window_records.h.
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "platform/x11/window_records.h"
#include "platform/x11/xlib_functions.h"

static const DWORD kInfoHeaderSize = sizeof(BITMAPINFOHEADER);

// Converted rows wait here for the X server, one band of whole rows at a
// time, so that a paint needs no memory in proportion to the image.
static const size_t kBandBytes = 256 * 1024;
static_assert(kBandBytes >= (size_t)kLargestWindowSide * 4, "a band holds a row of the widest window");
alignas(16) static char s_band[kBandBytes];

// Where one colour channel lies in a pixel of the bitmap.
struct ColourField {
    int shift;
    int length;
};

struct PixelLayout {
    ColourField red;
    ColourField green;
    ColourField blue;
};

// The visual's pixel value for each 8-bit level of each channel.
struct VisualLevels {
    unsigned long red[256];
    unsigned long green[256];
    unsigned long blue[256];
};

// The part of the bitmap that lands in the window from its top left: its
// top row as shown, the distance to the row shown below it (negative, as the
// bitmap is stored bottom-up), and its size in the window.
struct VisibleRows {
    const BYTE* top;
    ptrdiff_t step;
    int width;
    int height;
};

HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    window->needsPaint = false;
    *paint = PAINTSTRUCT{};
    paint->hdc = &window->dc;
    // The class has no brush, so the background is left for the painter.
    paint->fErase = TRUE;
    paint->rcPaint = RECT{0, 0, window->dc.width, window->dc.height};
    return paint->hdc;
}

BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT*)
{
    XFlush(window->dc.display);
    return TRUE;
}

static ColourField FindColourField(DWORD mask)
{
    if (mask == 0)
        return ColourField{0, 0};
    int shift = __builtin_ctz(mask);
    DWORD run = mask >> shift;
    return ColourField{shift, ~run == 0 ? 32 : __builtin_ctz(~run)};
}

// A BI_RGB bitmap has the fixed layout of its bytes. A BI_BITFIELDS one
// brings its masks right after the 40 bytes of the basic header: a 40-byte
// header is followed by them, and the larger headers hold them there.
static PixelLayout ReadPixelLayout(const BITMAPINFO* info)
{
    DWORD masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    if (info->bmiHeader.biCompression == BI_BITFIELDS)
        memcpy(masks, (const BYTE*)info + kInfoHeaderSize, sizeof masks);
    return PixelLayout{FindColourField(masks[0]), FindColourField(masks[1]), FindColourField(masks[2])};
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

// The visual's pixel value for one 8-bit component, scaled to the width of
// its mask.
static unsigned long ScaleToMask(unsigned int component, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = __builtin_ctzl(mask);
    unsigned long largest = mask >> shift;
    return ((component * largest + 127) / 255) << shift;
}

// The table is made once per paint, so that a pixel costs three look-ups
// rather than three scalings.
static void FillVisualLevelTables(const Visual* visual, VisualLevels* levels)
{
    for (unsigned int level = 0; level < 256; ++level) {
        levels->red[level] = ScaleToMask(level, visual->red_mask);
        levels->green[level] = ScaleToMask(level, visual->green_mask);
        levels->blue[level] = ScaleToMask(level, visual->blue_mask);
    }
}

// True when the bitmap's pixels already are the visual's: on the common
// visual whose pixels are blue, green, red, unused bytes.
static bool IsVisualLayout(HDC dc, const XImage* image, const PixelLayout& layout)
{
    return image->bits_per_pixel == 32 && dc->visual->red_mask == 0xFF0000 &&
           dc->visual->green_mask == 0x00FF00 && dc->visual->blue_mask == 0x0000FF &&
           layout.red.shift == 16 && layout.red.length == 8 && layout.green.shift == 8 &&
           layout.green.length == 8 && layout.blue.shift == 0 && layout.blue.length == 8;
}

// Each row goes to the server straight from the bitmap.
static void PutRowsAsTheyAre(HDC dc, XImage* image, const VisibleRows& part)
{
    image->byte_order = LSBFirst;
    for (int row = 0; row < part.height; ++row) {
        image->data = (char*)(part.top + row * part.step);
        XPutImage(dc->display, dc->drawable, dc->gc, image, 0, 0, 0, row, part.width, 1);
    }
}

// The rows converted to the visual's pixels band by band, each band put
// through the one buffer.
static void PutConvertedRows(HDC dc, XImage* image, const VisibleRows& part, const PixelLayout& layout)
{
    VisualLevels levels;
    FillVisualLevelTables(dc->visual, &levels);
    int bandRows = std::min(part.height, (int)(kBandBytes / image->bytes_per_line));
    image->data = s_band;
    image->height = bandRows;
    for (int done = 0; done < part.height; done += bandRows) {
        int count = std::min(bandRows, part.height - done);
        for (int row = 0; row < count; ++row) {
            const BYTE* source = part.top + (done + row) * part.step;
            for (int column = 0; column < part.width; ++column) {
                DWORD pixel;
                memcpy(&pixel, source + (size_t)column * 4, sizeof pixel);
                XPutPixel(image, column, row,
                          levels.red[ScaleFieldTo8Bits(pixel, layout.red)] |
                              levels.green[ScaleFieldTo8Bits(pixel, layout.green)] |
                              levels.blue[ScaleFieldTo8Bits(pixel, layout.blue)]);
            }
        }
        XPutImage(dc->display, dc->drawable, dc->gc, image, 0, 0, 0, done, part.width, count);
    }
}

int WINAPI SetDIBitsToDevice(HDC dc, int, int, DWORD, DWORD, int, int, UINT, UINT, const void* bits,
                             const BITMAPINFO* info, UINT)
{
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biSize < kInfoHeaderSize || header.biBitCount != 32 ||
        (header.biCompression != BI_RGB && header.biCompression != BI_BITFIELDS) ||
        dc->visual->c_class != TrueColor)
        return 0;

    // The rows are stored bottom-up; what does not fit the window is left
    // out here, as the server would drop it, which keeps every row within a
    // band.
    ptrdiff_t stride = (ptrdiff_t)header.biWidth * 4;
    VisibleRows part = {(const BYTE*)bits + (header.biHeight - 1) * stride, -stride,
                        std::min<int>(header.biWidth, dc->width), std::min<int>(header.biHeight, dc->height)};

    XImage* image = XCreateImage(dc->display, dc->visual, dc->depth, ZPixmap, 0, nullptr, part.width,
                                 1, 32, 0);
    if (image == nullptr)
        return 0;
    PixelLayout layout = ReadPixelLayout(info);
    if (IsVisualLayout(dc, image, layout))
        PutRowsAsTheyAre(dc, image, part);
    else
        PutConvertedRows(dc, image, part, layout);
    image->data = nullptr;
    XDestroyImage(image);
    return header.biHeight;
}
