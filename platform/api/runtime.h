// PLATFORM: everything but Windows.
// SIDE: the API the program includes (through system.h); declarations only.
// The Microsoft C runtime calls the program uses, declared as that runtime
// declares them and implemented on top of POSIX in the files named below.
// LIMITATIONS: only the behaviour the program relies on is provided.
#pragma once

#include <stddef.h>
#include <stdio.h>
#include <string.h>

typedef int errno_t;

// The generic-text names of tchar.h, as a build without _UNICODE maps them:
// a path and an argument are the system's bytes. (The Windows builds define
// _UNICODE, and there they are UTF-16.)
typedef char _TCHAR;
#define _T(text) text
#define _tmain main
#define _tcslen strlen
#define _tcscmp strcmp
#define _tfsopen _fsopen
#define _tsplitpath_s _splitpath_s

#define _SH_DENYNO 0x40

// file_io.cpp: POSIX files carry no share modes, so every open is the
// "deny nothing" open the program asks for; a folder is refused, as Windows
// refuses it; offsets are 64-bit as on Windows.
FILE* _fsopen(const char* path, const char* mode, int shareFlag);
int _fseeki64(FILE* file, long long offset, int origin);
long long _ftelli64(FILE* file);

// aligned_malloc.cpp: backed by posix_memalign; the block is released by
// _aligned_free only.
void* _aligned_malloc(size_t size, size_t alignment);
void _aligned_free(void* block);

// splitpath.cpp: splits at '/' only (there are no drives, and a byte never
// belongs to a double-byte character in UTF-8 paths).
errno_t _splitpath_s(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize,
                     char* fname, size_t fnameSize, char* ext, size_t extSize);
