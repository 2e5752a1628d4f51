#include "ui/choose_bitmap_file.h"

#include <stddef.h>
#include <string.h>

#include "platform/api/system.h"
#include "texts/print_text.h"
#include "texts/texts.h"

static const DWORD kFileBufferSize = 256;

#if defined(_WIN32) && !defined(_WIN64)
// OPENFILENAME_SIZE_VERSION_400A measures the same span, but through a cast
// that is no constant expression for every compiler.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == 76,
              "the record without its extension fields is 76 bytes on x86");
#endif

// The record as the program fills it, in either form of the dialog's: the
// older, shorter form (every system that has the dialog accepts it, and the
// program sets none of the trailing fields), one filter, an empty file
// buffer, and only names of existing files.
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

#ifdef _WIN32
// The ANSI dialog reads the filter's label in the system's ANSI code page,
// which is the texts' own only on a Japanese Windows. Elsewhere the wide
// dialog shows the label's characters, with the same record, and the chosen
// path is handed on as the ANSI dialog would hand it: in the ANSI code page,
// and only when it fits the same 256 bytes.
static int ChooseBitmapFileInWideDialog(char* path)
{
    const int filterSize = (int)sizeof kTextBitmapFilter;
    wchar_t filter[filterSize];
    if (!WidenText(kTextBitmapFilter, filterSize, filter, filterSize))
        return 0;
    wchar_t file[kFileBufferSize];
    file[0] = L'\0';

    OPENFILENAMEW dialog;
    FillDialogRecord(&dialog, OPENFILENAME_SIZE_VERSION_400W, filter, file);

    if (!GetOpenFileNameW(&dialog))
        return 0;
    char chosen[kFileBufferSize];
    if (!WideCharToMultiByte(CP_ACP, 0, file, -1, chosen, (int)sizeof chosen, nullptr, nullptr))
        return 0;
    memcpy(path, chosen, strlen(chosen) + 1);
    return 1;
}
#endif

int ChooseBitmapFile(char* path)
{
#ifdef _WIN32
    if (GetACP() != kTextCodePage)
        return ChooseBitmapFileInWideDialog(path);
#endif
    char file[kFileBufferSize];
    file[0] = '\0';

    OPENFILENAMEA dialog;
    FillDialogRecord(&dialog, OPENFILENAME_SIZE_VERSION_400A, kTextBitmapFilter, file);

    if (!GetOpenFileNameA(&dialog))
        return 0;
    memcpy(path, file, strlen(file) + 1);
    return 1;
}
