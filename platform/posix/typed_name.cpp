// PLATFORM: everything but Windows (the terminal's question of open_dialog.cpp).
// LIMITATIONS: a space inside the name is part of it, quoted or not, as in
// the dialog's name field: a line is one name, never several words. No
// variables, globs or "~user"; a URI with another host is no path here.
// DEPENDENCIES: getenv (HOME).
#include "platform/posix/typed_name.h"

#include <stdlib.h>
#include <string.h>

// The name being written, and whether it has fitted so far.
struct NameWriter {
    char* name;
    size_t size;
    size_t length;
    bool fits;
};

static void Put(NameWriter* writer, char c)
{
    if (writer->length + 1 >= writer->size) {
        writer->fits = false;
        return;
    }
    writer->name[writer->length++] = c;
    writer->name[writer->length] = '\0';
}

static void PutAll(NameWriter* writer, const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        Put(writer, text[i]);
}

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Undoes the shell's quoting of the word [begin, end).
static bool Unquote(const char* begin, const char* end, NameWriter* writer)
{
    for (const char* c = begin; c < end; ++c) {
        if (*c == '\'') {
            const char* close = (const char*)memchr(c + 1, '\'', (size_t)(end - c - 1));
            if (close == nullptr)
                return false;
            PutAll(writer, c + 1, (size_t)(close - c - 1));
            c = close;
        } else if (*c == '"') {
            for (++c; c < end && *c != '"'; ++c) {
                if (*c == '\\' && c + 1 < end && strchr("\"\\$`", c[1]) != nullptr)
                    ++c;
                Put(writer, *c);
            }
            if (c == end)
                return false;
        } else if (*c == '\\') {
            if (c + 1 == end)
                return false;
            Put(writer, *++c);
        } else {
            Put(writer, *c);
        }
    }
    return writer->fits;
}

static int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A file:// URI's path in place of the URI, its %XX escapes decoded: never
// longer than the URI.
static bool DecodeFileUri(char* name)
{
    const char* from = name + strlen("file://");
    if (strncmp(from, "localhost/", strlen("localhost/")) == 0)
        from += strlen("localhost");
    if (*from != '/')
        return false;
    char* to = name;
    for (; *from != '\0'; ++from) {
        if (*from == '%') {
            int high = HexValue(from[1]);
            int low = high < 0 ? -1 : HexValue(from[2]);
            if (low < 0)
                return false;
            *to++ = (char)(high * 16 + low);
            from += 2;
        } else {
            *to++ = *from;
        }
    }
    *to = '\0';
    return true;
}

// "~/rest" as HOME followed by "/rest", in place.
static bool ExpandHome(char* name, const char* home, size_t size)
{
    if (home == nullptr || *home == '\0')
        return true;
    size_t homeLength = strlen(home);
    size_t restLength = strlen(name + 1);
    if (homeLength + restLength + 1 > size)
        return false;
    memmove(name + homeLength, name + 1, restLength + 1);
    memcpy(name, home, homeLength);
    return true;
}

bool ReadTypedName(const char* typed, char* name, size_t size)
{
    return ParseTypedName(typed, getenv("HOME"), name, size);
}

bool ParseTypedName(const char* typed, const char* home, char* name, size_t size)
{
    const char* begin = typed;
    const char* end = typed + strlen(typed);
    while (begin < end && IsBlank(*begin))
        ++begin;
    while (end > begin && IsBlank(end[-1]))
        --end;
    if (size == 0)
        return false;
    name[0] = '\0';
    NameWriter writer = {name, size, 0, true};
    if (!Unquote(begin, end, &writer))
        return false;
    if (strncmp(name, "file://", strlen("file://")) == 0)
        return DecodeFileUri(name);
    if (strncmp(name, "~/", 2) == 0)
        return ExpandHome(name, home, size);
    return true;
}
