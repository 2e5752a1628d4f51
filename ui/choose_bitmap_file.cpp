#include "ui/choose_bitmap_file.h"

#include <stddef.h>
#include <string.h>

#include "texts/print_text.h"
#include "texts/texts.h"

static const DWORD kFileBufferSize = 256;

#ifdef _WIN32
// The record without its extension fields, which OPENFILENAME_SIZE_VERSION_400W
// measures too, but through a cast that is no constant expression for every
// compiler.
#ifdef _WIN64
static_assert(offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR) == 136,
              "the record without its extension fields is 136 bytes on x64");
#else
static_assert(offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR) == 76,
              "the record without its extension fields is 76 bytes on x86");
#endif
#endif

// The record as the program fills it: the older, shorter form (every system
// that has the dialog accepts it, and the program sets none of the trailing
// fields), one filter, an empty file buffer, and only names of existing
// files.
template <typename Record, typename Char>
static void FillDialogRecord(Record* dialog, DWORD size, const Char* filter, Char* file)
{
    memset(dialog, 0, sizeof *dialog);
    dialog->lStructSize = size;
    dialog->lpstrFilter = filter;
    dialog->nFilterIndex = 1;
    dialog->lpstrFile = file;
    dialog->nMaxFile = kFileBufferSize;
    dialog->Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
}

int ChooseBitmapFile(_TCHAR* path)
{
    _TCHAR file[kFileBufferSize];
    file[0] = _T('\0');
#ifdef _WIN32
    // The wide dialog, on every system: it hands over any name the file
    // system holds, where the ANSI one would replace the characters its code
    // page lacks, and it shows the filter's label as its characters (the
    // ANSI dialog would read the label's bytes in the system's code page,
    // which is the texts' own only on a Japanese Windows).
    const int filterSize = (int)sizeof kTextBitmapFilter;
    wchar_t filter[filterSize];
    if (!WidenText(kTextBitmapFilter, filterSize, filter, filterSize))
        return 0;
    OPENFILENAMEW dialog;
    FillDialogRecord(&dialog, OPENFILENAME_SIZE_VERSION_400W, filter, file);
    if (!GetOpenFileNameW(&dialog))
        return 0;
#else
    OPENFILENAMEA dialog;
    FillDialogRecord(&dialog, OPENFILENAME_SIZE_VERSION_400A, kTextBitmapFilter, file);
    if (!GetOpenFileNameA(&dialog))
        return 0;
#endif
    memcpy(path, file, (_tcslen(file) + 1) * sizeof *path);
    return 1;
}
