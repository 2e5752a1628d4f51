// PLATFORM: everything but Windows.
// SIDE: the POSIX pieces, internal to platform/.
// The end of the process, normal or by a signal, and what is put back or
// ended first: the window system's release, the terminal's mode
// (console_keys.cpp), the file chooser's child process group
// (open_dialog.cpp), and the order in which the two standard streams are
// written.
// LIMITATIONS: see process_end.cpp.
// DEPENDENCIES: process_end.cpp (POSIX signals, termios, atexit).
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

// From now on a normal end of the process (exit, or a return from main) runs
// the release below, puts the terminal back and writes standard output before
// standard error. The program's start-up calls it before anything else can
// register an exit handler, so that this runs after all of them.
void TakeOverProcessEnd(void);

// The window system's own release at the end of the process, run before the
// terminal is put back and the streams are written; one at most.
void ReleaseAtProcessEnd(void (*release)(void));

// From the first call on, catches every signal whose default action ends or
// stops the process, except those that are ignored, and SIGCONT.
void CatchEndingSignals(void);

// Catches the signals if that is not done yet, and holds them back until
// sigprocmask (SIG_SETMASK, previous); the calls below that say so must be
// made while they are held back.
void BlockEndingSignals(sigset_t* previous);

// Keeps mode to be put back on terminal before the process ends or stops;
// signals held back.
void KeepTerminalModeToRestore(int terminal, const struct termios* mode);
// Forgets the kept mode without putting it back; signals held back.
void ForgetTerminalMode(void);
// Whether a mode is kept: not yet put back or forgotten.
bool IsTerminalModeKept(void);

// Whether the process has been continued (SIGCONT) since the last call.
bool TestAndClearContinued(void);

// The child process to end, with the process group it leads, before a
// signal ends this one; 0 for none. Signals held back.
void KeepChildToEnd(pid_t child);

// Ends what is left of the kept child's process group now and reaps the
// child (its wait status in status); the signal handlers forget it first.
// False when the child could not be reaped.
bool EndKeptChild(pid_t child, int* status);
