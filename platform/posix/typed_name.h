// A file's name as a terminal or a shell hands it over, for the terminal's
// question of the Open dialog's stand-in.
#pragma once

#include <stddef.h>

// The name that typed means, read as a shell reads one word, though spaces
// inside it stay: spaces around it dropped; quoted parts ('...' as they
// stand, "..." with \", \\, \$ and \` undone) and backslash escapes outside
// quotes undone, as a terminal writes a file dragged into it; then a leading
// "~/" taken as the home folder ($HOME), or a file:// URI (no host or
// localhost) percent-decoded to its path. False when typed is no such word
// (an unclosed quote, a bad escape in the URI) or the name does not fit size
// bytes.
bool ReadTypedName(const char* typed, char* name, size_t size);
// The same with the home folder given (null or empty: "~/" stays as it is).
bool ParseTypedName(const char* typed, const char* home, char* name, size_t size);
