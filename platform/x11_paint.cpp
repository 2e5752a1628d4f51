// PLATFORM: everything but Windows.
// Painting a window: BeginPaint and EndPaint around one SetDIBitsToDevice
// that puts a device-independent bitmap on the X window with XPutImage.
// LIMITATIONS: the whole client area is always the region to paint, and
// nothing erases it; SetDIBitsToDevice takes only uncompressed 32-bit
// bottom-up bitmaps handed over whole (first scan line 0, all of its lines)
// with their pixels as blue, green, red, unused bytes, and draws them only on
// TrueColor visuals; anything else draws nothing and gives 0.
// DEPENDENCIES: Xlib; x11_window.cpp for the windows.
#include <X11/Xutil.h>

#include <string.h>

#include <algorithm>

#include "platform/window_records.h"

HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (!IsLiveWindow(window) || paint == nullptr)
        return nullptr;
    window->needsPaint = false;
    *paint = PAINTSTRUCT{};
    paint->hdc = &window->dc;
    // The class has no brush, so the background is left for the painter.
    paint->fErase = TRUE;
    paint->rcPaint = RECT{0, 0, window->clientWidth, window->clientHeight};
    return paint->hdc;
}

BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT*)
{
    if (!IsLiveWindow(window))
        return FALSE;
    XFlush(window->dc.display);
    return TRUE;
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

// The image as the X server takes it: rows top to bottom; on the common
// visual whose pixels are already blue, green, red, unused bytes the rows are
// only copied, on any other TrueColor visual every pixel is converted.
static void PrepareImage(HDC dc, XImage* image, const BYTE* pixels, int stride, int firstRow,
                         int xSource)
{
    bool sameLayout = image->bits_per_pixel == 32 && dc->visual->red_mask == 0xFF0000 &&
                      dc->visual->green_mask == 0x00FF00 && dc->visual->blue_mask == 0x0000FF;
    dc->image.resize((size_t)image->bytes_per_line * image->height);
    image->data = dc->image.data();
    for (int row = 0; row < image->height; ++row) {
        const BYTE* source = pixels + (size_t)(firstRow - row) * stride + (size_t)xSource * 4;
        if (sameLayout) {
            memcpy(image->data + (size_t)row * image->bytes_per_line, source, (size_t)image->width * 4);
            continue;
        }
        for (int column = 0; column < image->width; ++column) {
            const BYTE* pixel = source + column * 4;
            unsigned long value = ScaleToMask(pixel[2], dc->visual->red_mask) |
                                  ScaleToMask(pixel[1], dc->visual->green_mask) |
                                  ScaleToMask(pixel[0], dc->visual->blue_mask);
            XPutPixel(image, column, row, value);
        }
    }
    if (sameLayout)
        image->byte_order = LSBFirst;
}

int WINAPI SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                             int ySrc, UINT startScan, UINT lines, const void* bits,
                             const BITMAPINFO* info, UINT colorUse)
{
    if (dc == nullptr || bits == nullptr || info == nullptr || colorUse != DIB_RGB_COLORS)
        return 0;
    const BITMAPINFOHEADER& header = info->bmiHeader;
    if (header.biBitCount != 32 || header.biCompression != BI_RGB || header.biWidth <= 0 ||
        header.biHeight <= 0 || startScan != 0 || lines != (UINT)header.biHeight || xSrc < 0 ||
        ySrc < 0 || dc->visual->c_class != TrueColor)
        return 0;

    // Source coordinates count rows from the bottom of the bitmap, and the
    // part of the rectangle that lies outside it is left alone.
    int columns = (int)std::min<long long>(width, (long long)header.biWidth - xSrc);
    int rows = (int)std::min<long long>(height, (long long)header.biHeight - ySrc);
    if (columns <= 0 || rows <= 0)
        return 0;
    int topRow = ySrc + rows - 1;
    int yTop = yDest + (int)height - rows;

    XImage* image = XCreateImage(dc->display, dc->visual, dc->depth, ZPixmap, 0, nullptr, columns,
                                 rows, 32, 0);
    if (image == nullptr)
        return 0;
    PrepareImage(dc, image, (const BYTE*)bits, header.biWidth * 4, topRow, xSrc);
    XPutImage(dc->display, dc->drawable, dc->gc, image, 0, 0, xDest, yTop, columns, rows);
    image->data = nullptr;
    XDestroyImage(image);
    return rows;
}
