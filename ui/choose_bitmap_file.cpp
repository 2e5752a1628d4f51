#include "ui/choose_bitmap_file.h"

#include <stddef.h>
#include <string.h>

#include "platform/system.h"

static const DWORD kFileBufferSize = 256;

// One filter, "BMPファイル(*.bmp)" for "*.bmp": each of its two strings
// ends in a NUL, a NUL ends the list, and the literal's own terminator adds
// one more.
#ifdef _WIN32
static const char kBitmapFilter[] = "BMP\x83t\x83@\x83" "C\x83\x8B(*.bmp)\0*.bmp\0\0";
static_assert(sizeof kBitmapFilter == 27, "the filter array is 27 bytes");
#else
static const char kBitmapFilter[] = "BMP\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB(*.bmp)\0*.bmp\0\0";
#endif

#if defined(_WIN32) && !defined(_WIN64)
// OPENFILENAME_SIZE_VERSION_400A measures the same span, but through a cast
// that is no constant expression for every compiler.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == 76,
              "the record without its extension fields is 76 bytes on x86");
#endif

int ChooseBitmapFile(char* path)
{
    char file[kFileBufferSize];
    file[0] = '\0';

    OPENFILENAMEA dialog;
    memset(&dialog, 0, sizeof dialog);
    // The older, shorter form of the record: every system that has the
    // dialog accepts it, and the program sets none of the trailing fields.
    dialog.lStructSize = OPENFILENAME_SIZE_VERSION_400A;
    dialog.lpstrFilter = kBitmapFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = kFileBufferSize;
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;

    if (!GetOpenFileNameA(&dialog))
        return 0;
    memcpy(path, file, strlen(file) + 1);
    return 1;
}
