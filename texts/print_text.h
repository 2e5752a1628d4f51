// How the program's texts reach the user: every print of the program goes
// through PrintText; platform/ prints none of them.
#pragma once

#include <stdio.h>

// Writes the text (a format of texts.h and its arguments, as printf takes
// them) to stream. On Windows a console, whatever its output code page, gets
// the text's characters; a file and a pipe get its bytes through the
// runtime's stream, CR LF and buffering included. Elsewhere it is the
// stream's own formatted write. A %s argument is a string of the system's,
// a _TCHAR string (a path: UTF-16 on Windows, where a file or a pipe gets it
// in the ANSI code page), and a format that has one converts nothing else.
void PrintText(FILE* stream, const char* format, ...);

#ifdef _WIN32
#include <windows.h>

// The code page that the Windows builds encode the texts in.
static const UINT kTextCodePage = 932;

// The characters of length bytes of a text (its NULs included when length
// counts them) into characters, which holds size of them: how many were
// written, 0 when they do not fit.
int WidenText(const char* text, int length, wchar_t* characters, int size);
#endif
