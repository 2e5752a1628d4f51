#pragma once

// Whether the processor has the instructions of the gray kernel, SSE2 and
// SSE3. Prints its own message; 1 when it has them, 0 when not.
int CheckProcessor();
