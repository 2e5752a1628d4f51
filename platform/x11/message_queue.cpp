// PLATFORM: everything but Windows.
// The thread's message queue: posted messages, the quit request and pending
// paints, in the order Windows hands them out (posted messages, then the
// quit message, then WM_PAINT), with X events turned into messages first.
// LIMITATIONS: one thread; PeekMessageA always takes the next message, as
// with PM_REMOVE and no filter, and never waits; no sent messages, timers or
// input messages (TranslateMessage has nothing to translate); a message's
// time and cursor position are 0. A lost display ends the loop: the next
// call gives the quit message with a nonzero code, before anything posted.
// The quit message asked for while the display is up comes once the server
// has answered a round trip within the 10-second bound, else with a nonzero
// code too.
// DEPENDENCIES: x11_window.cpp for the X events and the window,
// x11_transport.cpp for the round trip, x11_paint.cpp for the paint given up
// at the quit, the C++ standard library.
#include <deque>

#include "platform/x11/x11_display.h"

// The quit code of a thread whose display is gone; the program's own is 0.
static const int kDisplayLostCode = 1;

static std::deque<MSG> s_posted;
static bool s_quitRequested;
static int s_quitCode;

BOOL WINAPI PeekMessageA(MSG* message, HWND, UINT, UINT, UINT)
{
    X11Display& x = TheDisplay();
    X11Link* link = &x.link;
    CollectDisplayEvents();
    if (link->core.lost) {
        *message = MSG{nullptr, WM_QUIT, (WPARAM)kDisplayLostCode, 0, 0, {0, 0}};
        return TRUE;
    }
    if (x.window != nullptr && x.window->closeRequested) {
        x.window->closeRequested = false;
        s_posted.push_back(MSG{x.window, WM_CLOSE, 0, 0, 0, {0, 0}});
    }

    if (!s_posted.empty()) {
        *message = s_posted.front();
        s_posted.pop_front();
        return TRUE;
    }
    if (s_quitRequested) {
        // What is left of a paint is not waited for; every request sent
        // has been taken and none refused.
        AbandonPaint();
        if (x.opened && RoundTrip(link, DeadlineFromNow()))
            CollectDisplayEvents();
        if (link->core.lost)
            s_quitCode = kDisplayLostCode;
        *message = MSG{nullptr, WM_QUIT, (WPARAM)s_quitCode, 0, 0, {0, 0}};
        s_quitRequested = false;
        return TRUE;
    }
    // A paint is never taken off the queue: it stays until the window has
    // been validated.
    if (x.window == nullptr || !x.window->needsPaint)
        return FALSE;
    *message = MSG{x.window, WM_PAINT, 0, 0, 0, {0, 0}};
    return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG*)
{
    return FALSE;
}

LRESULT WINAPI DispatchMessageA(const MSG* message)
{
    if (message->hwnd == nullptr || message->hwnd != TheDisplay().window)
        return 0;
    return message->hwnd->procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window != nullptr && window != TheDisplay().window)
        return FALSE;
    s_posted.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
    return TRUE;
}

void WINAPI PostQuitMessage(int exitCode)
{
    s_quitRequested = true;
    s_quitCode = exitCode;
}
