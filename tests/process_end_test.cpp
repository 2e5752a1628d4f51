// The end of a POSIX process as platform/posix/process_end.h promises it, in
// a child process each: at a normal end the window system's release runs
// first, while the terminal is still in the run's mode, then the mode is put
// back and standard output is written before standard error; an ending
// signal puts the mode back and ends the process by that signal, without the
// release and with what the streams held lost.
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/posix/process_end.h"

namespace {

int s_terminal = -1;
int s_report = -1;

// Says on the report descriptor, straight and unbuffered, whether the
// terminal is still in the run's mode when the release runs.
void ReportRelease()
{
    struct termios now;
    tcgetattr(s_terminal, &now);
    const char* seen = (now.c_lflag & ICANON) ? "release, user's mode\n" : "release, run's mode\n";
    ssize_t written = write(s_report, seen, strlen(seen));
    (void)written;
}

struct Ending {
    const char* name;
    int signal; // 0: exit
    const char* written; // what reaches the one pipe of both streams
};

const Ending kEndings[] = {
    {"exit", 0, "release, run's mode\nout\nerr\n"},
    {"SIGTERM", SIGTERM, ""},
    {"SIGQUIT", SIGQUIT, ""},
    {"SIGHUP", SIGHUP, ""},
};

// In the child: both streams on the pipe, collected as on a file, the
// terminal in the run's mode, a line on each stream, then the ending.
[[noreturn]] void EndChild(const Ending& ending, int terminal, int pipeEnd)
{
    // SIGQUIT would leave a core file behind.
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    s_terminal = terminal;
    s_report = pipeEnd;
    dup2(pipeEnd, STDOUT_FILENO);
    dup2(pipeEnd, STDERR_FILENO);
    setvbuf(stdout, nullptr, _IOFBF, 4096);
    setvbuf(stderr, nullptr, _IOFBF, 4096);
    TakeOverProcessEnd();
    CatchEndingSignals();

    sigset_t previous;
    BlockEndingSignals(&previous);
    struct termios user, keys;
    tcgetattr(terminal, &user);
    keys = user;
    keys.c_lflag &= ~(ICANON | ECHO);
    tcsetattr(terminal, TCSANOW, &keys);
    KeepTerminalModeToRestore(terminal, &user);
    sigprocmask(SIG_SETMASK, &previous, nullptr);

    ReleaseAtProcessEnd(ReportRelease);
    fputs("out\n", stdout);
    fputs("err\n", stderr);
    if (ending.signal != 0)
        raise(ending.signal);
    exit(0);
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)got);
    return text;
}

TEST(ProcessEnd, EachEndingPutsTheTerminalBackInOrder)
{
    for (const Ending& ending : kEndings) {
        SCOPED_TRACE(ending.name);
        int master, slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios before;
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);

        // Nothing of this process's own output may reach the child's streams.
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ends[0]);
            EndChild(ending, slave, ends[1]);
        }
        close(ends[1]);
        std::string written = ReadAll(ends[0]);
        close(ends[0]);
        int status;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        if (ending.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending.signal) << status;
        }
        EXPECT_EQ(written, ending.written);
        struct termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        close(slave);
        close(master);
    }
}

} // namespace
