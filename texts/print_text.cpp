#include "texts/print_text.h"

#include <stdarg.h>

#ifdef _WIN32
#include <io.h>

// Room for the longest line the program prints: the name line with both
// 255-byte parts of a path.
static const int kLineSize = 1024;

int WidenText(const char* text, int length, wchar_t* characters, int size)
{
    return MultiByteToWideChar(kTextCodePage, 0, text, length, characters, size);
}

// The console that stream writes to, or null for a file, a pipe or a
// console that reads the texts' code page as it is.
static HANDLE ConsoleMisreadingTexts(FILE* stream)
{
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
    DWORD mode;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return GetConsoleOutputCP() == kTextCodePage ? nullptr : handle;
}

// The line's characters, each line feed after a carriage return as the
// text-mode stream writes it.
static int WriteConsoleCharacters(HANDLE console, const char* line, int length)
{
    wchar_t characters[kLineSize];
    int count = WidenText(line, length, characters, kLineSize);
    if (count == 0 && length > 0)
        return 0;
    wchar_t written[2 * kLineSize];
    int size = 0;
    for (int i = 0; i < count; ++i) {
        if (characters[i] == L'\n')
            written[size++] = L'\r';
        written[size++] = characters[i];
    }
    DWORD done;
    return WriteConsoleW(console, written, (DWORD)size, &done, nullptr) && done == (DWORD)size;
}
#endif

void PrintText(FILE* stream, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
#ifdef _WIN32
    HANDLE console = ConsoleMisreadingTexts(stream);
    if (console != nullptr) {
        va_list copy;
        va_copy(copy, arguments);
        char line[kLineSize];
        int length = vsnprintf(line, sizeof line, format, copy);
        va_end(copy);
        // Whatever the stream still holds goes first. A console that takes no
        // characters gets the bytes, so that a failed write shows on the
        // stream as it would have.
        fflush(stream);
        if (length >= 0 && length < kLineSize && WriteConsoleCharacters(console, line, length)) {
            va_end(arguments);
            return;
        }
    }
#endif
    vfprintf(stream, format, arguments);
    va_end(arguments);
}
