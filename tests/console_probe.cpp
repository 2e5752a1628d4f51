// Starts a program in one of the consoles a user may start it in, and reports
// on standard output (UTF-8) what the run did:
//   console_probe HOW SECONDS PROGRAM [ARGUMENT...]
// HOW is own (a new console of the program's own, as Explorer gives it),
// own-stderr-file and own-stderr-pipe (the same, standard error sent to the
// file err of the working folder or to a pipe that the probe copies there),
// or shared (the probe's own console, which the program shares with it);
// own-close is own with the program's window closed where the others give a
// key, so that the probe never joins the program's console.
// The first line is "ended STATUS" when the run ended within SECONDS, or
// "waited" when it was still running then. A waiting run's console is read
// (its rows, each followed by a line feed) and is given a key, or its window
// is closed, and "ended STATUS" follows once the run has ended. A shared
// console is read once the run has ended. Exit status 0, or 1 with the
// reason on standard error.
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

static const DWORD kEndAfterKey = 60000;

static int Fail(const char* what)
{
    fprintf(stderr, "console_probe: %s (error %lu)\n", what, GetLastError());
    return 1;
}

static HANDLE OpenInheritable(const wchar_t* name, DWORD access, DWORD creation)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, creation, 0, nullptr);
}

// The console's rows up to the cursor's, their trailing blanks dropped.
static int PrintConsoleRows()
{
    HANDLE output = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (output == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(output, &info))
        return Fail("the console cannot be read");
    for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
        wchar_t characters[512];
        DWORD count = 0;
        DWORD width = info.dwSize.X < 512 ? (DWORD)info.dwSize.X : 512;
        ReadConsoleOutputCharacterW(output, characters, width, COORD{0, row}, &count);
        while (count > 0 && characters[count - 1] == L' ')
            --count;
        char text[2048];
        int length = WideCharToMultiByte(CP_UTF8, 0, characters, (int)count, text, sizeof text, nullptr, nullptr);
        printf("%.*s\n", length, text);
    }
    CloseHandle(output);
    return 0;
}

// A key press and its release in the console's input, as typing x gives them.
static int TypeKey()
{
    HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    INPUT_RECORD records[2] = {};
    for (int i = 0; i < 2; ++i) {
        records[i].EventType = KEY_EVENT;
        records[i].Event.KeyEvent.bKeyDown = i == 0;
        records[i].Event.KeyEvent.wRepeatCount = 1;
        records[i].Event.KeyEvent.wVirtualKeyCode = 'X';
        records[i].Event.KeyEvent.uChar.UnicodeChar = L'x';
    }
    DWORD written;
    if (input == INVALID_HANDLE_VALUE || !WriteConsoleInputW(input, records, 2, &written) || written != 2)
        return Fail("no key could be written to the console");
    CloseHandle(input);
    return 0;
}

static void CopyPipe(HANDLE pipe)
{
    HANDLE file = CreateFileW(L"err", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    char bytes[4096];
    DWORD count, written;
    while (ReadFile(pipe, bytes, sizeof bytes, &count, nullptr) && count > 0)
        WriteFile(file, bytes, count, &written, nullptr);
    CloseHandle(file);
}

int wmain(int argc, wchar_t* argv[])
{
    if (argc < 4)
        return Fail("usage: console_probe own|own-close|own-stderr-file|own-stderr-pipe|shared SECONDS PROGRAM [ARGUMENT...]");
    const wchar_t* how = argv[1];
    DWORD seconds = (DWORD)_wtoi(argv[2]);
    wchar_t command[4096] = L"";
    for (int i = 3; i < argc; ++i) {
        wcscat(command, L"\"");
        wcscat(command, argv[i]);
        wcscat(command, i + 1 < argc ? L"\" " : L"\"");
    }

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    DWORD flags = CREATE_NEW_CONSOLE;
    HANDLE pipeEnd = nullptr;
    bool shared = wcscmp(how, L"shared") == 0;
    if (shared) {
        // A console of the probe's own, in a window (whatever Wine gave it
        // comes off first); the probe's standard streams stay the test's
        // pipes, and the program gets the console for all three.
        FreeConsole();
        if (!AllocConsole())
            return Fail("no console for the probe");
        flags = 0;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = OpenInheritable(L"CONIN$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
        startup.hStdOutput = OpenInheritable(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
        startup.hStdError = startup.hStdOutput;
    } else if (wcscmp(how, L"own-stderr-file") == 0) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = OpenInheritable(L"err", GENERIC_WRITE, CREATE_ALWAYS);
    } else if (wcscmp(how, L"own-stderr-pipe") == 0) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        if (!CreatePipe(&pipeEnd, &startup.hStdError, &inherit, 0))
            return Fail("no pipe");
        SetHandleInformation(pipeEnd, HANDLE_FLAG_INHERIT, 0);
        startup.dwFlags = STARTF_USESTDHANDLES;
    } else if (wcscmp(how, L"own") != 0 && wcscmp(how, L"own-close") != 0) {
        return Fail("unknown console");
    }

    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &process))
        return Fail("the program could not be started");
    // The probe's copy of the write end would keep the pipe open.
    if (pipeEnd != nullptr)
        CloseHandle(startup.hStdError);
    bool waited = WaitForSingleObject(process.hProcess, seconds * 1000) == WAIT_TIMEOUT;
    bool closes = wcscmp(how, L"own-close") == 0;
    if (waited && closes) {
        printf("waited\n");
        HWND window = FindWindowW(L"TEST", nullptr);
        if (window == nullptr || !PostMessageW(window, WM_CLOSE, 0, 0))
            return Fail("no window to close");
        if (WaitForSingleObject(process.hProcess, kEndAfterKey) == WAIT_TIMEOUT)
            return Fail("the run did not end after its window was closed");
    } else if (waited) {
        printf("waited\n");
        // The probe has no console of its own, or one it does not need.
        if (!shared && (FreeConsole(), !AttachConsole(process.dwProcessId)))
            return Fail("the program's console cannot be attached");
        if (PrintConsoleRows() != 0 || TypeKey() != 0)
            return 1;
        if (WaitForSingleObject(process.hProcess, kEndAfterKey) == WAIT_TIMEOUT)
            return Fail("the run did not end after the key");
    }
    if (pipeEnd != nullptr)
        CopyPipe(pipeEnd);
    DWORD status;
    GetExitCodeProcess(process.hProcess, &status);
    printf("ended %lu\n", status);
    return shared && !waited ? PrintConsoleRows() : 0;
}
