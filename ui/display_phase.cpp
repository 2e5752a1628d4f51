#include "ui/display_phase.h"

#include <stdio.h>

#include "bitmap/loaded_bitmap.h"
#include "platform/api/system.h"
#include "texts/print_text.h"
#include "texts/texts.h"
#include "ui/display_window.h"

int RunDisplayPhase()
{
    HWND window = CreateDisplayWindow(g_bitmapInfo);
    if (window == nullptr) {
        PrintText(stderr, kTextNoWindow);
        return 0;
    }

    // Shown before the loop even when standard output is a file or a pipe,
    // which would otherwise hold it until the end of the run.
    PrintText(stdout, kTextPrompt);
    fflush(stdout);

    // Never waits: each round polls the window's messages, then the
    // console's keys, and only then looks for the quit message, which only
    // the window procedure asks for.
    MSG message = {};
    do {
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (_kbhit()) {
            PostMessageA(window, WM_DESTROY, 0, 0);
            _getch();
        }
    } while (message.message != WM_QUIT);
    // Windows always quits the thread with the code the procedure gave, 0;
    // another code is the system's own, for a display it has lost.
    if (message.wParam != 0) {
        PrintText(stderr, kTextDisplayLost);
        return 0;
    }
    return 1;
}
