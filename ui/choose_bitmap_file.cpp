#include "ui/choose_bitmap_file.h"

#include <stddef.h>
#include <string.h>

#include "platform/api/system.h"
#include "texts/texts.h"

static const DWORD kFileBufferSize = 256;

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
    dialog.lpstrFilter = kTextBitmapFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = kFileBufferSize;
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;

    if (!GetOpenFileNameA(&dialog))
        return 0;
    memcpy(path, file, strlen(file) + 1);
    return 1;
}
