// What the command line asks of the program.
#pragma once

#include "platform/api/system.h"

enum CommandLineRequest {
    kRunOnFile,
    kShowUsage,
    kShowVersion,
    kRefuseOption,
};

struct CommandLine {
    CommandLineRequest request;
    // For kRunOnFile: the file's path as given, or null when none was given
    // and the Open dialog asks for it.
    const _TCHAR* path;
    // For kRefuseOption: the first argument, which looks like an option and
    // is none.
    const _TCHAR* option;
};

// Only the first argument can be an option, and only the ones people try
// before anything else; after "--" the next argument is the path whatever it
// looks like. Any other first argument that begins with '-', "-" alone
// aside, is refused: a mistyped option opens no file of its name. Every other
// first argument is the path, and the arguments after the path are ignored.
CommandLine ReadCommandLine(int argc, _TCHAR* argv[]);
