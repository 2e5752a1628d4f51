// PLATFORM: everything but Windows.
// SIDE: the POSIX pieces, internal to platform/.
// The name under which the X11 files include the end of the process
// (process_end.h): the ending signals and the terminal put back. New code
// includes process_end.h.
// LIMITATIONS: see process_end.cpp.
// DEPENDENCIES: process_end.h.
#pragma once

#include "platform/posix/process_end.h"
