// The run from the opened file to the gray image in the loaded bitmap: the
// steps that main and the fuzzer both take.
#pragma once

#include <stdio.h>

#include "run/work_buffers.h"

// Loads the file (closing it), prints the size line, copies the loaded
// pixels into new work buffers, converts them to gray 100 times between two
// readings of the time-stamp counter, prints the counter line and copies the
// gray back into the loaded bitmap. On success gives 1, the loaded bitmap
// and the work buffers held for the rest of the run; on failure it has
// printed its one line and freed what it made, and gives 0.
int LoadAndConvertBitmap(FILE* file, WorkBuffers* buffers);
