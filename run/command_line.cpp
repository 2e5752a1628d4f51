/*
 * Sorts the first argument into a request by exact comparison with fixed option lists, and prints
 * or opens nothing itself.
 */
#include "run/command_line.h"

static bool IsOneOf(const _TCHAR* argument, const _TCHAR* const* options)
{
    // The list must end in nullptr, the only stop without a match.
    for (; *options != nullptr; ++options) {
        if (_tcscmp(argument, *options) == 0)
            return true;
    }
    return false;
}

CommandLine ReadCommandLine(int argc, _TCHAR* argv[])
{
#ifdef _WIN32
    // "/?" is how Windows's own console programs are asked for their usage.
    static const _TCHAR* const kUsageOptions[] = {_T("--help"), _T("-h"), _T("/?"), nullptr};
#else
    static const _TCHAR* const kUsageOptions[] = {_T("--help"), _T("-h"), nullptr};
#endif
    static const _TCHAR* const kVersionOptions[] = {_T("--version"), _T("-V"), nullptr};

    CommandLine line = {kRunOnFile, nullptr, nullptr};
    if (argc < 2)
        return line;
    const _TCHAR* first = argv[1];
    if (IsOneOf(first, kUsageOptions)) {
        line.request = kShowUsage;
    } else if (IsOneOf(first, kVersionOptions)) {
        line.request = kShowVersion;
    } else if (_tcscmp(first, _T("--")) == 0) {
        // "-- -h" gives the path "-h"; "--" alone has argc 2 and leaves path null.
        line.path = argc >= 3 ? argv[2] : nullptr;
    } else if (first[0] == _T('-') && first[1] != _T('\0')) {
        // Tested last, since the known options and "--" begin with '-' too.
        line.request = kRefuseOption;
        line.option = first;
    } else {
        line.path = first;
    }
    return line;
}
