#include "run/command_line.h"

#include <string.h>

static bool IsOneOf(const char* argument, const char* const* options)
{
    for (; *options != nullptr; ++options) {
        if (strcmp(argument, *options) == 0)
            return true;
    }
    return false;
}

CommandLine ReadCommandLine(int argc, char* argv[])
{
#ifdef _WIN32
    // "/?" is how Windows's own console programs are asked for their usage.
    static const char* const kUsageOptions[] = {"--help", "-h", "/?", nullptr};
#else
    static const char* const kUsageOptions[] = {"--help", "-h", nullptr};
#endif
    static const char* const kVersionOptions[] = {"--version", "-V", nullptr};

    CommandLine line = {kRunOnFile, nullptr};
    if (argc < 2)
        return line;
    const char* first = argv[1];
    if (IsOneOf(first, kUsageOptions))
        line.request = kShowUsage;
    else if (IsOneOf(first, kVersionOptions))
        line.request = kShowVersion;
    else if (strcmp(first, "--") == 0)
        line.path = argc >= 3 ? argv[2] : nullptr;
    else
        line.path = first;
    return line;
}
