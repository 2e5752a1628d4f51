#include "ui/display_window.h"

#include "bitmap/loaded_bitmap.h"
#include "texts/print_text.h"
#include "texts/texts.h"

static const char kDisplayClassName[] = "TEST";

HWND CreateDisplayWindow(const BITMAPINFOHEADER* header)
{
    HINSTANCE instance = GetModuleHandleA(nullptr);

    // No background brush: every paint covers the image area anyway, and
    // erasing first would only make it flicker.
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DisplayWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kDisplayClassName;
    if (!RegisterClassExA(&windowClass))
        return nullptr;

    // An overlapped window with a system menu gets a caption and a dialog
    // frame, so its outer size is the image plus those.
    int caption = GetSystemMetrics(SM_CYCAPTION);
    int frameWidth = GetSystemMetrics(SM_CXDLGFRAME);
    int frameHeight = GetSystemMetrics(SM_CYDLGFRAME);
    HWND window = CreateWindowExA(0, kDisplayClassName, kTextWindowTitle, WS_VISIBLE | WS_SYSMENU,
                                  CW_USEDEFAULT, CW_USEDEFAULT,
                                  header->biWidth + 2 * frameWidth,
                                  header->biHeight + 2 * frameHeight + caption,
                                  nullptr, nullptr, instance, nullptr);
#ifdef _WIN32
    // The ANSI call reads the title in the system's ANSI code page, which is
    // the texts' own only on a Japanese Windows. The wide default handling
    // stores the title's characters as they are (SetWindowTextW would hand
    // them to this ANSI window's procedure in the ANSI code page again).
    const int titleSize = (int)sizeof kTextWindowTitle;
    wchar_t title[titleSize];
    if (window != nullptr && WidenText(kTextWindowTitle, titleSize, title, titleSize))
        DefWindowProcW(window, WM_SETTEXT, 0, (LPARAM)title);
#endif
    return window;
}

LRESULT CALLBACK DisplayWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        // The whole image on every paint, whatever part was uncovered.
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        SetDIBitsToDevice(paint.hdc, 0, 0, g_bitmapInfo->biWidth, g_bitmapInfo->biHeight, 0, 0, 0,
                          g_bitmapInfo->biHeight, g_bitmapBits, (const BITMAPINFO*)g_bitmapInfo,
                          DIB_RGB_COLORS);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
