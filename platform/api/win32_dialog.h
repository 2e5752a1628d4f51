// PLATFORM: everything but Windows.
// SIDE: the API the program includes (through system.h); declarations only.
// The common Open dialog, GetOpenFileNameA, with the fields of its record
// that the program sets; open_dialog.cpp implements it.
// LIMITATIONS: the record has no owner, custom filter, file title, initial
// directory, title, default extension, hook or template fields, and no
// nFileOffset or nFileExtension results; only the two flags below exist, and
// OFN_HIDEREADONLY changes nothing because no chooser used here has a
// read-only check box. There is no CommDlgExtendedError.
// DEPENDENCIES: win32_types.h.
#pragma once

#include "platform/api/win32_types.h"

#define OFN_HIDEREADONLY 0x00000004
#define OFN_FILEMUSTEXIST 0x00001000

typedef struct tagOFNA {
    DWORD lStructSize;
    // Pairs of NUL-ended strings, a display text and its patterns separated
    // by semicolons, the list ended by one more NUL.
    const char* lpstrFilter;
    DWORD nFilterIndex;
    char* lpstrFile;
    DWORD nMaxFile;
    DWORD Flags;
} OPENFILENAMEA;

// This record has no trailing extension fields, so its older form is all of it.
#define OPENFILENAME_SIZE_VERSION_400A sizeof(OPENFILENAMEA)

// Nonzero with the chosen path, NUL included, in lpstrFile; 0 when the user
// cancelled, the name does not fit nMaxFile - 1 bytes, OFN_FILEMUSTEXIST is
// set and no such file exists, or no chooser could be shown. On 0 lpstrFile
// is left as it was.
BOOL GetOpenFileNameA(OPENFILENAMEA* dialog);
