#include "texts/print_text.h"

#include <stdarg.h>

#ifdef _WIN32
#include <io.h>
#include <string.h>

// Room for the longest line the program prints: the name line with both
// 255-character parts of a path.
static const int kLineSize = 1024;

int WidenText(const char* text, int length, wchar_t* characters, int size)
{
    return MultiByteToWideChar(kTextCodePage, 0, text, length, characters, size);
}

// The console that stream writes to, or null for a file or a pipe. Every
// console gets characters, whatever its code page: even one on code page 932
// need not read the runtime's bytes as the texts' (Wine's console in a
// terminal shows them byte by byte).
static HANDLE ConsoleOf(FILE* stream)
{
    HANDLE handle = (HANDLE)_get_osfhandle(_fileno(stream));
    DWORD mode;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}

// A line's characters, collected for one console write, each line feed
// after a carriage return as the text-mode stream writes it.
struct ConsoleLine {
    wchar_t characters[2 * kLineSize];
    int size;
};

static int AppendWide(ConsoleLine* line, const wchar_t* characters, size_t count)
{
    if (line->size + 2 * count > (size_t)(2 * kLineSize))
        return 0;
    for (size_t i = 0; i < count; ++i) {
        if (characters[i] == L'\n')
            line->characters[line->size++] = L'\r';
        line->characters[line->size++] = characters[i];
    }
    return 1;
}

static int AppendCharacters(ConsoleLine* line, const char* bytes, size_t length)
{
    if (length == 0)
        return 1;
    wchar_t characters[kLineSize];
    int count = length < (size_t)kLineSize ? WidenText(bytes, (int)length, characters, kLineSize) : 0;
    return count != 0 && AppendWide(line, characters, (size_t)count);
}

// The text's characters; a string argument (a path) is the system's, in
// UTF-16 already, while the rest is in the texts' code page.
static int CollectCharacters(ConsoleLine* line, const char* format, va_list arguments)
{
    const char* string = strstr(format, "%s");
    if (string == nullptr) {
        char bytes[kLineSize];
        int length = vsnprintf(bytes, sizeof bytes, format, arguments);
        return length >= 0 && length < kLineSize && AppendCharacters(line, bytes, (size_t)length);
    }
    const wchar_t* argument = va_arg(arguments, const wchar_t*);
    return AppendCharacters(line, format, (size_t)(string - format)) &&
           AppendWide(line, argument, wcslen(argument)) &&
           AppendCharacters(line, string + 2, strlen(string + 2));
}

// A file or a pipe gets a string argument in the system's ANSI code page,
// the bytes the ANSI calls would have handed the program, each character
// that code page lacks replaced as the system replaces it ("?" unless it has
// a close match). Room for three bytes per UTF-16 unit, the most any ANSI
// code page takes.
static void PrintBytesWithString(FILE* stream, const char* format, const wchar_t* argument)
{
    char bytes[3 * kLineSize];
    if (!WideCharToMultiByte(CP_ACP, 0, argument, -1, bytes, (int)sizeof bytes, nullptr, nullptr))
        bytes[0] = '\0';
    fprintf(stream, format, bytes);
}
#endif

void PrintText(FILE* stream, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
#ifdef _WIN32
    HANDLE console = ConsoleOf(stream);
    if (console != nullptr) {
        ConsoleLine line;
        line.size = 0;
        va_list copy;
        va_copy(copy, arguments);
        int collected = CollectCharacters(&line, format, copy);
        va_end(copy);
        // Whatever the stream still holds goes first. A console that takes no
        // characters gets the bytes, so that a failed write shows on the
        // stream as it would have.
        fflush(stream);
        DWORD written;
        if (collected && WriteConsoleW(console, line.characters, (DWORD)line.size, &written, nullptr) &&
            written == (DWORD)line.size) {
            va_end(arguments);
            return;
        }
    }
    if (strstr(format, "%s") != nullptr) {
        PrintBytesWithString(stream, format, va_arg(arguments, const wchar_t*));
        va_end(arguments);
        return;
    }
#endif
    vfprintf(stream, format, arguments);
    va_end(arguments);
}
