// PLATFORM: everything but Windows.
// SIDE: the API the program includes (through system.h); declarations only.
// The C runtime's console keyboard calls, declared as its conio.h declares
// them and implemented on the process's controlling terminal.
// LIMITATIONS: see console_keys.cpp.
// DEPENDENCIES: console_keys.cpp (POSIX terminals).
#pragma once

// Nonzero when a key press waits in the console's input; never waits.
int _kbhit(void);
// Reads one key press, waiting for one; gives its first byte.
int _getch(void);
