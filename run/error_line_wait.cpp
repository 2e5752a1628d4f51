#include "run/error_line_wait.h"

#include <conio.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

void WaitAfterErrorLine()
{
    // Room for two: enough to tell a console of its own from a shared one
    // (the count comes back whole even when the list does not fit).
    DWORD processes[2];
    if (GetConsoleProcessList(processes, 2) != 1)
        return;
    // The line went to a file or a pipe, where it stays.
    DWORD mode;
    if (!GetConsoleMode((HANDLE)_get_osfhandle(_fileno(stderr)), &mode))
        return;
    // A console with no window on the screen is shown by something that
    // stays when the program ends: Wine's console on a Unix terminal (which
    // hands the program no key at all), a pseudo console in a terminal
    // program.
    HWND window = GetConsoleWindow();
    if (window == nullptr || !IsWindowVisible(window))
        return;
    _getch();
}
