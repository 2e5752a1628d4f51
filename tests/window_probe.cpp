// Reports, from another process, how the system sees the display window of a
// running simdgray: its outer and client sizes, the metrics they should
// follow, its style, its title, and the display's pixels per inch. One
// "name values" line each.
#include <windows.h>

#include <stdio.h>

int main()
{
    // Sizes and metrics in the display's own pixels, as the program sees
    // them, whatever the display's scaling.
    SetProcessDPIAware();
    HWND window = FindWindowA("TEST", nullptr);
    if (window == nullptr) {
        fputs("no window of class TEST\n", stderr);
        return 1;
    }
    RECT outer;
    RECT client;
    GetWindowRect(window, &outer);
    GetClientRect(window, &client);
    char title[256] = "";
    GetWindowTextA(window, title, sizeof title);
    printf("outer %ld %ld\n", (long)(outer.right - outer.left), (long)(outer.bottom - outer.top));
    printf("client %ld %ld\n", (long)client.right, (long)client.bottom);
    printf("metrics %d %d %d\n", GetSystemMetrics(SM_CXDLGFRAME), GetSystemMetrics(SM_CYDLGFRAME),
           GetSystemMetrics(SM_CYCAPTION));
    printf("style %lu\n", (unsigned long)GetWindowLongA(window, GWL_STYLE));
    printf("title %s\n", title);
    HDC screen = GetDC(nullptr);
    printf("dpi %d\n", GetDeviceCaps(screen, LOGPIXELSY));
    ReleaseDC(nullptr, screen);
    return 0;
}
