// The unit-test programs' entry point: GoogleTest's run, and on Windows an
// end that waits until no thread of the process is still starting.
//
// GoogleTest's Windows build starts a thread the first time a test reports a
// result on a thread (a skip, a failure), to see that thread end. A program
// that skips at once ends a few milliseconds later, and on a loaded machine
// that thread may not have started yet. Under the 32-bit Wine the tests run
// in, a process that ends while one of its threads is still starting dies
// by SIGSEGV now and then (a program that starts a thread and returns from
// main at once did, four times in 200 runs on two busy processors; without
// the thread, never), after every test has passed.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>

// Threads of the process that have started and not yet ended, the main
// thread aside: each passes through the image's TLS callback on either side.
static std::atomic<int> s_startedThreads(0);

static void NTAPI CountStartedThread(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_ATTACH)
        ++s_startedThreads;
    else if (reason == DLL_THREAD_DETACH)
        --s_startedThreads;
}

#ifdef _MSC_VER
#ifdef _M_IX86
#pragma comment(linker, "/INCLUDE:__tls_used")
#else
#pragma comment(linker, "/INCLUDE:_tls_used")
#endif
#pragma section(".CRT$XLB", read)
extern "C" __declspec(allocate(".CRT$XLB")) const PIMAGE_TLS_CALLBACK kCountStartedThread = CountStartedThread;
#else
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK kCountStartedThread =
    CountStartedThread;
#endif

// The threads of the process besides the calling one; -1 when the system
// cannot list them.
static int CountOtherThreads()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId())
            ++count;
    }
    CloseHandle(snapshot);
    return count;
}

// Bounded, so that a thread the system starts without the callback cannot
// hold the end: it only costs the wait.
static void WaitForStartingThreads()
{
    for (int waited = 0; waited < 10000; ++waited) {
        int others = CountOtherThreads();
        if (others < 0 || s_startedThreads.load() >= others)
            return;
        Sleep(1);
    }
}
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
#ifdef _WIN32
    WaitForStartingThreads();
#endif
    return status;
}
